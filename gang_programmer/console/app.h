// CRV31K508_MP_TOOLApp: the application object. Its whole life is one modal
// main window; the slot lock and the slot tables are built with the window's
// engine, before the window's start-up runs.
#pragma once

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/hid/hid.h"
#include "platform/paths.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace gang {

// The windows' command line (RV31K508_MP_Tool, and RV31K508_MP_Tool_Sim as
// the simulated edition), read before the toolkit starts: --help and
// --version need no display and create nothing.
struct WindowCommandLine {
    std::string workFolder;  // the demo's: its files go here instead
    std::string screenshot;  // the demo's --screenshot FILE
};
std::string WindowUsage(platform::Edition edition);
// Chooses the program's files first (the demo's edition and work folder), so
// that --version names the ones it uses; the toolkit's own options are left
// to it. Returns -1 to start the window, otherwise the exit status after the
// help, the version or an error with the usage went out.
int ReadWindowCommandLine(platform::Edition edition, const std::vector<std::string>& args, WindowCommandLine& line,
                          std::ostream& out, std::ostream& err);

class CRV31K508_MP_TOOLDlg;

class CRV31K508_MP_TOOLApp {
public:
    CRV31K508_MP_TOOLApp(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                         platform::Dialogs& dialogs, std::string hotplugSource);

    // Runs after the main window's start-up and before its modal run (the
    // demo opens its bench window beside it here).
    std::function<void(CRV31K508_MP_TOOLDlg&)> beforeRun;

    // Builds the main window, runs it modally, destroys it; returns false so
    // that the program ends.
    bool InitInstance();
    int ExitInstance();

private:
    std::shared_ptr<hid::Backend> hid_;
    std::shared_ptr<platform::Clock> clock_;
    platform::Dialogs& dialogs_;
    std::string hotplugSource_;
};

}  // namespace gang
