// The updater's window: device status, firmware file, progress, status lamp
// and "Go"; it starts the worker and follows the touchpad's arrival and
// removal.
#pragma once

#include "platform/hid/hid.h"
#include "platform/qt/dialog_units.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/gui/quillet_controls.h"
#include "touchpad_updater/isp_notify.h"
#include "touchpad_updater/quillet.h"
#include "touchpad_updater/update_log.h"
#include "station/run_gate.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace station {
class StationLink;
}

namespace quillet::gui {

inline constexpr int STATUS_FAIL = 1;
inline constexpr int STATUS_PASS = 2;
inline constexpr int STATUS_IDLE = 3;

class CQuilletDlg : public QDialog, public IspNotifyTarget {
    Q_OBJECT

public:
    enum { IDD = 102 };

    // Builds the window from its template and runs the start-up: settings,
    // worker, hot-plug registration, first FindDevice, all on `quillet`,
    // which outlives the window. The touchpad is looked for and watched on
    // `hid` (not null); every wait of the window and its worker goes through
    // `clock`.
    CQuilletDlg(Quillet& quillet, std::shared_ptr<hid::Backend> hid, PauseClock clock, QWidget* parent = nullptr);
    ~CQuilletDlg() override;

    // Called by the worker on its own thread: OnIspNotify runs later on the
    // window's thread.
    void PostIspNotify(unsigned wParam, intptr_t lParam) override;

    // Handlers, as the window runs them on its own thread.
    void OnGo();
    int OnIspNotify(unsigned wParam, intptr_t lParam);
    bool OnDeviceChange(const hid::HotplugEvent& event);
    void ShowStatus(QLabel* status, int state);

    // The control with that id (its object name is ControlName(id)); null
    // for a number that is no control.
    QWidget* GetDlgItem(int id) const;
    int StatusState() const { return statusState_; }
    // On a production line: the link to it; null off a line or when its
    // settings are wrong (every try is then refused).
    station::StationLink* Line() const { return line_.get(); }
    // The title: the program's, and what the production log and the line
    // say when something is wrong (a timer calls it every second on a line).
    void UpdateTitle();

    // Dialog units of the template in pixels of this window's font.
    QRect MapDialogRect(int x, int y, int cx, int cy) const;

protected:
    void done(int result) override;

private:
    void OnInitDialog();
    bool RegisterHidArrival();
    void OnHotplugWakeup();
    void DestroyWindow();

    Quillet& quillet_;
    std::shared_ptr<hid::Backend> hid_;
    PauseClock clock_;
    QPushButton* go_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* device_ = nullptr;
    QLineEdit* fwInfo_ = nullptr;
    platform::qt::DialogUnits du_{QFont()};
    int statusState_ = 0;
    std::unique_ptr<hid::HotplugMonitor> monitor_;
    QSocketNotifier* notifier_ = nullptr;
    QPointer<CQuilletDlg> self_;
    bool destroyed_ = false;
    UpdateLog updateLog_{quillet_.Files(), quillet_.debugLog};  // the worker is stopped before it goes
    // On a production line: the link, or the gate that refuses every try
    // when the line's settings are wrong (lineError_ says why). Closed
    // before the log goes.
    std::unique_ptr<station::StationLink> line_;
    std::unique_ptr<station::RunGate> refusingGate_;
    std::string lineError_;
    QTimer* lineTimer_ = nullptr;
};

}  // namespace quillet::gui
