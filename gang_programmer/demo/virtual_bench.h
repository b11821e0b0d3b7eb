// The demo's "Virtual bench": plugs and unplugs simulated mice on the SimBus
// that the main window uses, injects faults into a chosen device and shows a
// summary of every report a chosen device received.
#pragma once

#include "sim/mouse/simulated_bench.h"

#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;

namespace gang {

class VirtualBenchWindow : public QWidget {
    Q_OBJECT
public:
    explicit VirtualBenchWindow(std::shared_ptr<sim::SimulatedBench> bench, QWidget* parent = nullptr);

    // Plugs `count` mice (application mode or ISP mode) with a times-left count.
    void Plug(bool applicationMode, int timesLeft, int count);
    void UnplugSelected();
    void UnplugAll();
    enum Fault { NoFault, RejectErase, CorruptReadBack, UnplugMidRun, RejectInfoBlock, DropDataWrites };
    void InjectFault(sim::PlugId id, Fault fault);

    // What a device received, one line per run of alike reports.
    static std::string SummariseRecord(const std::vector<sim::Exchange>& record);

private:
    void RefreshList();
    void ShowRecord();
    sim::PlugId SelectedId() const;

    std::shared_ptr<sim::SimulatedBench> bench_;
    std::vector<sim::PlugId> plugs_;
    QComboBox* mode_ = nullptr;
    QSpinBox* timesLeft_ = nullptr;
    QSpinBox* count_ = nullptr;
    QListWidget* devices_ = nullptr;
    QComboBox* fault_ = nullptr;
    QPlainTextEdit* record_ = nullptr;
};

// Makes a work folder with a small demo HEX file and a config.ini that points
// at it, unless they exist; returns the folder.
std::string PrepareDemoFolder(const std::string& folder);

}  // namespace gang
