// RV31K508_MP_Tool on the platform's HID devices.
#include "gang_programmer/console/app.h"
#include "gang_programmer/console/qt_dialogs.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    gang::QtDialogs dialogs;
    gang::CRV31K508_MP_TOOLApp app(hid::CreateSystemBackend(), platform::RealClock(), dialogs, "udev");
    app.InitInstance();
    return app.ExitInstance();
}
