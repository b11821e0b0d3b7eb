// The updater's application object: sets up the toolkit and runs the window.
#pragma once

#include "platform/hid/hid.h"
#include "touchpad_updater/delay.h"

#include <QApplication>

#include <memory>

namespace quillet::gui {

class CQuilletDlg;

// Whether the updater window, while it runs, blocks the program's other
// windows (QuilletSim keeps its touchpad panel usable beside it).
enum class OtherWindows { Blocked, Usable };

// Runs `dlg` until it closes.
void RunMainWindow(CQuilletDlg& dlg, OtherWindows others);

class CQuilletApp : public QApplication {
    Q_OBJECT

public:
    // The window looks for the touchpad on `hid` (not null) and waits on
    // `clock`.
    CQuilletApp(int& argc, char** argv, std::shared_ptr<hid::Backend> hid, PauseClock clock);
    // Runs the main window; the program ends when it closes.
    // Returns the process exit code.
    int InitInstance(OtherWindows others = OtherWindows::Blocked);

private:
    std::shared_ptr<hid::Backend> hid_;
    PauseClock clock_;
};

}  // namespace quillet::gui
