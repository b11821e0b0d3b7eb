// Quillet on the machine's HID devices.
#include "touchpad_updater/gui/quillet_app.h"

int main(int argc, char** argv) {
    quillet::gui::CQuilletApp theApp(argc, argv, hid::CreateSystemBackend(), quillet::RealPauseClock());
    return theApp.InitInstance();
}
