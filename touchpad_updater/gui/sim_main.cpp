// QuilletSim: the updater's window on the simulated bus, with a panel that
// plugs in and pulls out a simulated touchpad. Settings and firmware are read
// from beside this executable, exactly as Quillet reads them; the touchpad
// takes the VID and PID found there.
#include "platform/ini/private_profile.h"
#include "platform/paths.h"
#include "touchpad_updater/gui/quillet_app.h"
#include "touchpad_updater/gui/touchpad_twin.h"
#include "touchpad_updater/updater_config.h"

int main(int argc, char** argv) {
    auto bus = std::make_shared<sim::SimBus>(platform::realClock(), sim::usbFullSpeedLatency());
    quillet::SetUpdaterBackend(bus);
    quillet::gui::CQuilletApp theApp(argc, argv);

    const std::string ini = platform::ConfigFileBesideExecutable();
    const auto vid = static_cast<uint16_t>(platform::ini::GetProfileInt(ini, "Device", "VID", 0));
    const auto pid = static_cast<uint16_t>(platform::ini::GetProfileInt(ini, "Device", "PID", 0));
    quillet::gui::TouchpadTwinPanel panel(bus, vid, pid);
    panel.show();
    return theApp.InitInstance();
}
