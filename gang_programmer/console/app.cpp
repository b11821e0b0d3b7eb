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
    const char* name = demo ? kSimProgramName : kProgramName;
    bool help = false, version = false;
    std::string error;
    for (size_t i = 0; i < args.size() && error.empty(); ++i) {
        const std::string& a = args[i];
        if (const size_t n = platform::ToolkitOptionLength(args, i)) {
            i += n - 1;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (demo && a == "--screenshot") {
            if (i + 1 >= args.size())
                error = "--screenshot needs a file";
            else
                line.screenshot = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
        } else if (demo && line.workFolder.empty() && !a.empty()) {
            line.workFolder = a;
        } else {
            error = "unexpected argument " + a;
        }
    }
    UseProgrammerFiles(edition, line.workFolder);
    if (!error.empty()) {
        err << name << ": " << error << "\n\n" << WindowUsage(edition);
        return platform::kWindowUsageExit;
    }
    if (help) {
        out << WindowUsage(edition);
        return 0;
    }
    if (version) {
        out << platform::VersionText(name, ProgrammerFiles());
        return 0;
    }
    return -1;
}

CRV31K508_MP_TOOLApp::CRV31K508_MP_TOOLApp(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                                           platform::Dialogs& dialogs, std::string hotplugSource)
    : hid_(std::move(hid)), clock_(std::move(clock)), dialogs_(dialogs), hotplugSource_(std::move(hotplugSource)) {}

bool CRV31K508_MP_TOOLApp::InitInstance() {
    // The slot lock, the bound flags and the run states (all SlotIdle) come
    // with the engine that the window builds.
    auto dlg = std::make_unique<CRV31K508_MP_TOOLDlg>(hid_, clock_, dialogs_, hotplugSource_);
    dlg->OnInitDialog();
    if (beforeRun) beforeRun(*dlg);
    dlg->exec();
    dlg.reset();  // the window's end stores the serial number
    return false;
}

int CRV31K508_MP_TOOLApp::ExitInstance() { return 0; }

}  // namespace gang
