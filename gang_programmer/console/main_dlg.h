// CRV31K508_MP_TOOLDlg: the main window (template 102). It owns the settings,
// the slot engine, the slot view that shows the engine's events and the
// sixteen indicators, and runs the start-up sequence and every handler on the
// GUI thread. It is the view's screen: calls from workers are queued onto the
// GUI thread (guarded by QPointer); calls made on the GUI thread act at once,
// so a button is disabled before the handler that disabled it returns.
#pragma once

#include "gang_programmer/console/mouse_static.h"
#include "gang_programmer/console/slot_view.h"
#include "gang_programmer/engine/slot_engine.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/dialogs.h"
#include "station/run_gate.h"

#include <QDialog>
#include <QFont>
#include <QIcon>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QSocketNotifier;
class QTimer;

namespace gang {
class RunLog;
}
namespace station {
class StationLink;
}

namespace gang {

class CRV31K508_MP_TOOLDlg : public QDialog, public MainWindowScreen {
    Q_OBJECT
public:
    // `hotplugSource`: the monitor's event source ("udev" on a desktop).
    CRV31K508_MP_TOOLDlg(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                         platform::Dialogs& dialogs, std::string hotplugSource = {}, QWidget* parent = nullptr);
    // The window's end: stores the serial number (on a production line:
    // closes the link to it), then ends the monitor and the engine.
    ~CRV31K508_MP_TOOLDlg() override;

    // OnInitDialog, then the modal run.
    int DoModal();
    // The start-up sequence; DoModal calls it. Tests call it and show().
    void OnInitDialog();

    void ApplyLanguage();
    void ShowLanguageChoice();

    // Handlers.
    void OnStartAll();
    void OnSettings();
    void OnRefresh();
    void OnBurnDone(bool someReady);  // the "runs done" message, 0x7E9 (false) and 0x7EA (true)
    void OnLanguage(int index);       // the language radio buttons
    void OnSysCommand(int id);        // the about entry
    // Takes every event the monitor has queued and hands them to the engine
    // together (one enumeration, however many); events that come meanwhile
    // wake a later turn of the event loop.
    void OnHotplug();

    // MainWindowScreen
    void RepaintIndicator(int slot) override;
    void RepaintIndicatorTopLine(int slot) override;
    void SetCounterTexts(const std::string& success, const std::string& fail) override;
    void EnableControl(int id, bool enabled) override;
    void PostBurnDone(bool someReady) override;

    SlotEngine& Engine() { return *engine_; }
    // The window's language and texts.
    Catalogue& Texts() { return catalogue_; }
    const ProductionSettings& Settings() const { return settings_; }
    QWidget* GetDlgItem(int id) const;
    CMouseStatic* Indicator(int slot) const { return slotIndicators_.at(static_cast<size_t>(slot)); }
    const std::array<SlotRect, kSlotCount>& Rects() const { return view_.SlotRects(); }
    const QFont& Font16() const { return uiFont_; }
    QAction* AboutAction() const { return aboutAction_; }
    bool AnySlotRunning() const;
    // On a production line: the link to it; null off a line, or when the
    // line's settings are wrong (every run is then refused, see lineError_).
    station::StationLink* Line() const { return line_.get(); }
    // Shows or hides the line's status; a timer calls it every second.
    void UpdateLineStatus();

    // __DATE__: "Mmm dd yyyy", the day padded with a space.
    static const char* const kBuildDate;

public slots:
    void reject() override;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void SetLabelText(int id, const std::string& text);
    template <class F>
    void OnGuiThread(F f);

    QIcon windowIcon_;
    std::array<CMouseStatic*, kSlotCount> slotIndicators_{};
    QLabel* firmwarePathLabel_ = nullptr;
    SettingsStore store_;
    ProductionSettings settings_;
    QFont uiFont_;

    std::shared_ptr<hid::Backend> hid_;
    std::shared_ptr<platform::Clock> clock_;
    platform::Dialogs& dialogs_;
    std::string hotplugSource_;
    Catalogue catalogue_;
    SlotView view_{catalogue_, *this};
    std::unique_ptr<RunLog> runLog_;  // outlives the engine's workers and the line
    // On a production line: the link, or the gate that refuses every run
    // when the line's settings are wrong (lineError_ says why). Both outlive
    // the engine.
    std::unique_ptr<station::StationLink> line_;
    std::unique_ptr<station::RunGate> refusingGate_;
    std::string lineError_;
    QLabel* lineStatus_ = nullptr;
    QTimer* lineTimer_ = nullptr;
    std::unique_ptr<SlotEngine> engine_;
    std::unique_ptr<hid::HotplugMonitor> deviceNotification_;
    // Set by the monitor's wakeup when it queued a turn, cleared by that turn.
    std::shared_ptr<std::atomic<bool>> hotplugWakeQueued_ = std::make_shared<std::atomic<bool>>(false);
    QSocketNotifier* notifier_ = nullptr;
    QAction* aboutAction_ = nullptr;
    std::map<int, QWidget*> controls_;
};

}  // namespace gang
