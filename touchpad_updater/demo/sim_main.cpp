// QuilletSim: the updater's window on the simulated bus, with a panel that
// plugs in and pulls out a simulated touchpad. Its files are QuilletSim's own
// (those of the simulated edition), never Quillet's: the
// first start copies the demo config.ini and .dump installed beside the
// executable into them. The touchpad takes the VID and PID found there.
#include "platform/paths.h"
#include "touchpad_updater/demo/touchpad_twin.h"
#include "touchpad_updater/gui/quillet_app.h"
#include "touchpad_updater/quillet.h"

#include <iostream>

int main(int argc, char** argv) {
    // Before the toolkit: --help and --version need no display.
    const int answered = quillet::gui::ReadWindowCommandLine(
        platform::Edition::Simulated, std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (answered >= 0) return answered;
    quillet::Quillet updater(platform::Edition::Simulated);
    platform::SeedProgramFolder(updater.Files(), platform::ExecutableFolder(), {".dump"});

    // The bus keeps real time, so the window's waits are real ones too.
    const quillet::PauseClock clock = quillet::RealPauseClock();
    auto bus = std::make_shared<sim::SimBus>(clock.clock, sim::UsbFullSpeedLatency());
    quillet::gui::CQuilletApp theApp(argc, argv, updater, bus, clock);

    quillet::LoadConfig(updater);  // the window loads it again when it opens
    quillet::demo::TouchpadTwinPanel panel(bus, updater.context.vid, updater.context.pid);
    panel.show();
    return theApp.InitInstance(quillet::gui::OtherWindows::Usable);
}
