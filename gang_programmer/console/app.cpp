#include "gang_programmer/console/app.h"

#include "gang_programmer/console/main_dlg.h"

namespace gang {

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
