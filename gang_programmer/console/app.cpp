/*
 * Reads the window program's command line and runs the main window as one modal call. main calls
 * ReadWindowCommandLine first and goes on to the toolkit and InitInstance only when the result is
 * negative. Both editions share this code, but the simulated one also accepts a screenshot file
 * and a work folder.
 */
#include "gang_programmer/console/app.h"

#include "gang_programmer/console/main_dlg.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/command_line.h"

namespace gang {

std::string WindowUsage(platform::Edition edition) {
    if (edition == platform::Edition::Production)
        return "Usage: RV31K508_MP_Tool\n"
               "       RV31K508_MP_Tool --help | --version\n"
               "\n"
               "The RV31K508 gang programmer's window. Its settings, serial numbers and\n"
               "production log are in one folder (config.ini, logs/); --version names it.\n"
               "\n"
               "  --help     this text\n"
               "  --version  the version, the config file and the log folder\n";
    return "Usage: RV31K508_MP_Tool_Sim [--screenshot FILE.png] [WORK-FOLDER]\n"
           "       RV31K508_MP_Tool_Sim --help | --version\n"
           "\n"
           "The gang programmer's window on simulated mice, with a virtual bench that\n"
           "plugs and pulls them. Its settings, serial numbers and log are its own,\n"
           "never RV31K508_MP_Tool's: in WORK-FOLDER when given, otherwise in the\n"
           "per-user folder that --version names. A demo HEX file and a config.ini\n"
           "that points at it are made there on first start.\n"
           "\n"
           "  --screenshot FILE.png  plug a few mice, run them, save the screen, quit\n"
           "  --help                 this text\n"
           "  --version              the version, the config file and the log folder\n";
}

int ReadWindowCommandLine(platform::Edition edition, const std::vector<std::string>& args, WindowCommandLine& line,
                          std::ostream& out, std::ostream& err) {
    const bool demo = edition == platform::Edition::Simulated;
    // The demo's own: --screenshot FILE and a work folder.
    const auto own = [&](const std::vector<std::string>& a, size_t& i, std::string& error) {
        // The production edition claims no argument here, so both fields of line keep their
        // values.
        if (!demo) return false;
        if (a[i] == "--screenshot") {
            // Stepping i over the file name keeps it from being read as the work folder: with
            // "--screenshot a.png work", a.png is the screenshot and work the folder. As the last
            // argument the option sets the error but still counts as recognised.
            if (i + 1 >= a.size())
                error = "--screenshot needs a file";
            else
                line.screenshot = a[++i];
            return true;
        }
        // Only the first plain argument becomes the work folder; an empty one, one starting with a
        // dash or a second folder is not claimed.
        if (a[i].empty() || a[i][0] == '-' || !line.workFolder.empty()) return false;
        line.workFolder = a[i];
        return true;
    };
    const platform::WindowRequest request = platform::ReadWindowRequest(args, own);
    // This has to follow the parsing, because line.workFolder is filled in by the callback above.
    UseProgrammerFiles(edition, line.workFolder);
    return platform::AnswerWindowRequest(request, demo ? kSimProgramName : kProgramName, WindowUsage(edition),
                                         ProgrammerFiles, out, err);
}

// dialogs is kept as a reference, so it must outlive this object; main declares it first for that
// order.
CRV31K508_MP_TOOLApp::CRV31K508_MP_TOOLApp(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                                           platform::Dialogs& dialogs, std::string hotplugSource)
    : hid_(std::move(hid)), clock_(std::move(clock)), dialogs_(dialogs), hotplugSource_(std::move(hotplugSource)) {}

bool CRV31K508_MP_TOOLApp::InitInstance() {
    // The slot lock, the bound flags and the run states (all SlotIdle) come
    // with the engine that the window builds.
    auto dlg = std::make_unique<CRV31K508_MP_TOOLDlg>(hid_, clock_, dialogs_, hotplugSource_);
    // Start-up and exec are called separately instead of through the window's DoModal, which would
    // leave no point between them for beforeRun.
    dlg->OnInitDialog();
    // The hook is optional, and calling an empty std::function would throw.
    if (beforeRun) beforeRun(*dlg);
    // Blocks until the window is closed; the dialog's result is not used.
    dlg->exec();
    dlg.reset();  // the window's end stores the serial number
    return false;
}

// main returns this as the exit status once the window has run.
int CRV31K508_MP_TOOLApp::ExitInstance() { return 0; }

}  // namespace gang
