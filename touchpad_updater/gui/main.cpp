// Quillet on the machine's HID devices.
#include "touchpad_updater/gui/quillet_app.h"

#include <iostream>

int main(int argc, char** argv) {
    // Before the toolkit: --help and --version need no display.
    const int answered = quillet::gui::ReadWindowCommandLine(
        platform::Edition::Production, std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (answered >= 0) return answered;
    quillet::Quillet updater(platform::Edition::Production);
    quillet::gui::CQuilletApp theApp(argc, argv, updater, hid::CreateSystemBackend(), quillet::RealPauseClock());
    return theApp.InitInstance();
}
