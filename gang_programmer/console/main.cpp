// RV31K508_MP_Tool on the platform's HID devices.
#include "gang_programmer/console/app.h"
#include "gang_programmer/console/qt_dialogs.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    // Before the toolkit: --help and --version need no display.
    gang::WindowCommandLine line;
    const int answered = gang::ReadWindowCommandLine(
        platform::Edition::Production, std::vector<std::string>(argv + 1, argv + argc), line, std::cout, std::cerr);
    if (answered >= 0) return answered;
    QApplication qapp(argc, argv);
    gang::QtDialogs dialogs;
    gang::CRV31K508_MP_TOOLApp app(hid::CreateSystemBackend(), platform::RealClock(), dialogs, "udev");
    app.InitInstance();
    return app.ExitInstance();
}
