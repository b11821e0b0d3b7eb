// The updater's application object: sets up the toolkit and runs the window.
#pragma once

#include "platform/hid/hid.h"
#include "platform/paths.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/quillet.h"

#include <QApplication>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::gui {

// The windows' command line (Quillet, and QuilletSim as the simulated
// edition), read before the toolkit starts: --help and --version need no
// display and create nothing; --version names the edition's files. The
// toolkit's own options are left to it. Returns -1 to start the window, otherwise the exit status after the
// help, the version or an error with the usage went out.
std::string WindowUsage(platform::Edition edition);
int ReadWindowCommandLine(platform::Edition edition, const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

class CQuilletDlg;

// Whether the updater window, while it runs, blocks the program's other
// windows (QuilletSim keeps its touchpad panel usable beside it).
enum class OtherWindows { Blocked, Usable };

// Runs `dlg` until it closes.
void RunMainWindow(CQuilletDlg& dlg, OtherWindows others);

class CQuilletApp : public QApplication {
    Q_OBJECT

public:
    // The window updates with `quillet`, which outlives the application,
    // looks for the touchpad on `hid` (not null) and waits on `clock`.
    CQuilletApp(int& argc, char** argv, Quillet& quillet, std::shared_ptr<hid::Backend> hid, PauseClock clock);
    // Runs the main window; the program ends when it closes.
    // Returns the process exit code.
    int InitInstance(OtherWindows others = OtherWindows::Blocked);

private:
    Quillet& quillet_;
    std::shared_ptr<hid::Backend> hid_;
    PauseClock clock_;
};

}  // namespace quillet::gui
