// Quillet on the machine's HID devices.
#include "touchpad_updater/gui/quillet_app.h"
#include "touchpad_updater/updater_config.h"

int main(int argc, char** argv) {
    quillet::SetUpdaterBackend(hid::createSystemBackend());
    quillet::gui::CQuilletApp theApp(argc, argv);
    return theApp.InitInstance();
}
