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

int CQuilletApp::InitInstance() {
    CQuilletDlg dlg(hid_, clock_);
    dlg.exec();
    return 0;
}

}  // namespace quillet::gui
