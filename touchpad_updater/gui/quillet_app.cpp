#include "touchpad_updater/gui/quillet_app.h"

#include "touchpad_updater/gui/quillet_dlg.h"
#include "touchpad_updater/gui/quillet_resources.h"

#include <utility>

namespace quillet::gui {

CQuilletApp::CQuilletApp(int& argc, char** argv, std::shared_ptr<hid::Backend> hid, PauseClock clock)
    : QApplication(argc, argv), hid_(std::move(hid)), clock_(std::move(clock)) {
    setApplicationName("Quillet");
    setWindowIcon(LoadQuilletIcon());
}

void RunMainWindow(CQuilletDlg& dlg, OtherWindows others) {
    // A window-modal dialog without a parent blocks no other window.
    if (others == OtherWindows::Usable) dlg.setWindowModality(Qt::WindowModal);
    dlg.exec();
}

int CQuilletApp::InitInstance(OtherWindows others) {
    CQuilletDlg dlg(hid_, clock_);
    RunMainWindow(dlg, others);
    return 0;
}

}  // namespace quillet::gui
