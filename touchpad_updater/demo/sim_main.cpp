// QuilletSim: the updater's window on the simulated bus, with a panel that
// plugs in and pulls out a simulated touchpad. Settings and firmware are read
// from beside this executable, exactly as Quillet reads them; the touchpad
// takes the VID and PID found there.
#include "platform/ini/private_profile.h"
#include "platform/paths.h"
#include "touchpad_updater/demo/touchpad_twin.h"
#include "touchpad_updater/gui/quillet_app.h"

int main(int argc, char** argv) {
    // The bus keeps real time, so the window's waits are real ones too.
    const quillet::PauseClock clock = quillet::RealPauseClock();
    auto bus = std::make_shared<sim::SimBus>(clock.clock, sim::usbFullSpeedLatency());
    quillet::gui::CQuilletApp theApp(argc, argv, bus, clock);

    const std::string ini = platform::ConfigFileBesideExecutable();
    const auto vid = static_cast<uint16_t>(platform::ini::GetProfileInt(ini, "Device", "VID", 0));
    const auto pid = static_cast<uint16_t>(platform::ini::GetProfileInt(ini, "Device", "PID", 0));
    quillet::demo::TouchpadTwinPanel panel(bus, vid, pid);
    panel.show();
    return theApp.InitInstance(quillet::gui::OtherWindows::Usable);
}
