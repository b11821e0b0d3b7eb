// QuilletSim's second window: a simulated touchpad on the simulated bus that
// the operator plugs in and pulls out, with faults to choose from.
#pragma once

#include "sim/bus/sim_bus.h"
#include "sim/touchpad/touchpad_model.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace quillet::demo {

class TouchpadTwinPanel : public QWidget {
    Q_OBJECT

public:
    TouchpadTwinPanel(std::shared_ptr<sim::SimBus> bus, uint16_t vid, uint16_t pid, QWidget* parent = nullptr);

    void Plug();
    void Unplug();
    bool Plugged() const;

private:
    void OnPlugClicked();
    void ApplyFault();
    void Refresh();

    std::shared_ptr<sim::SimBus> bus_;
    uint16_t vid_, pid_;
    std::shared_ptr<sim::TouchpadModel> model_;
    sim::PlugId plugId_ = 0;
    QPushButton* plug_ = nullptr;
    QComboBox* fault_ = nullptr;
    QLabel* state_ = nullptr;
};

}  // namespace quillet::demo
