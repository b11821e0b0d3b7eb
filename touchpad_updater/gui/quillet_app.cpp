/*
 * Answers the command line and runs the updater's dialog inside a Qt application.
 * ReadWindowCommandLine needs no application object, so a host can call it first and start the
 * toolkit only on -1. After that, InitInstance builds the dialog from the objects the constructor
 * stored, and RunMainWindow blocks until it closes.
 */
#include "touchpad_updater/gui/quillet_app.h"

#include "touchpad_updater/gui/quillet_dlg.h"
#include "touchpad_updater/gui/quillet_resources.h"
#include "touchpad_updater/updater_context.h"

#include "platform/command_line.h"

#include <utility>

namespace quillet::gui {

std::string WindowUsage(platform::Edition edition) {
    if (edition == platform::Edition::Production)
        return "Usage: Quillet\n"
               "       Quillet --help | --version\n"
               "\n"
               "The touchpad firmware updater's window. It reads config.ini and the first\n"
               ".dump file of one folder and logs every try in its logs/ folder;\n"
               "--version names them.\n"
               "\n"
               "  --help     this text\n"
               "  --version  the version, the config file and the log folder\n";
    return "Usage: QuilletSim\n"
           "       QuilletSim --help | --version\n"
           "\n"
           "The touchpad updater's window on a simulated touchpad, with a panel that\n"
           "plugs it in. Its settings, firmware and log are its own, never Quillet's:\n"
           "on first start the demo config.ini and .dump installed beside it are\n"
           "copied into the per-user folder that --version names.\n"
           "\n"
           "  --help     this text\n"
           "  --version  the version, the config file and the log folder\n";
}

int ReadWindowCommandLine(platform::Edition edition, const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err) {
    // The files are passed as a callable, not a value, so nothing is built for them before
    // AnswerWindowRequest asks.
    return platform::AnswerWindowRequest(
        platform::ReadWindowRequest(args), edition == platform::Edition::Simulated ? kSimProgramName : kProgramName,
        WindowUsage(edition), [edition] { return UpdaterFiles(edition); }, out, err);
}

CQuilletApp::CQuilletApp(int& argc, char** argv, Quillet& quillet, std::shared_ptr<hid::Backend> hid, PauseClock clock)
    : QApplication(argc, argv), quillet_(quillet), hid_(std::move(hid)), clock_(std::move(clock)) {
    setApplicationName("Quillet");
    setWindowIcon(LoadQuilletIcon());
}

void RunMainWindow(CQuilletDlg& dlg, OtherWindows others) {
    // A window-modal dialog without a parent blocks no other window.
    if (others == OtherWindows::Usable) dlg.setWindowModality(Qt::WindowModal);
    // exec() makes a dialog application-modal unless a modality is already set, so the
    // window-modal choice has to come before it.
    dlg.exec();
}

int CQuilletApp::InitInstance(OtherWindows others) {
    // The dialog lives on the stack, so its destructor, which stops the worker, runs while the
    // application and `quillet_` still exist.
    CQuilletDlg dlg(quillet_, hid_, clock_);
    RunMainWindow(dlg, others);
    // The exit code does not depend on how the updates went; exec()'s result is dropped.
    return 0;
}

}  // namespace quillet::gui
