#include "touchpad_updater/gui/quillet_app.h"

#include "touchpad_updater/gui/quillet_dlg.h"
#include "touchpad_updater/gui/quillet_resources.h"

namespace quillet::gui {

CQuilletApp::CQuilletApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Quillet");
    setWindowIcon(LoadQuilletIcon());
}

int CQuilletApp::InitInstance() {
    CQuilletDlg dlg;
    dlg.exec();
    return 0;
}

}  // namespace quillet::gui
