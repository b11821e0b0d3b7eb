// QuilletSim: the updater's window on the simulated bus, with a panel that
// plugs in and pulls out a simulated touchpad. Settings and firmware are read
// from the folder Quillet reads them from; the touchpad takes the VID and PID
// found there.
#include "touchpad_updater/demo/touchpad_twin.h"
#include "touchpad_updater/gui/quillet_app.h"
#include "touchpad_updater/updater_context.h"

int main(int argc, char** argv) {
    // The bus keeps real time, so the window's waits are real ones too.
    const quillet::PauseClock clock = quillet::RealPauseClock();
    auto bus = std::make_shared<sim::SimBus>(clock.clock, sim::UsbFullSpeedLatency());
    quillet::gui::CQuilletApp theApp(argc, argv, bus, clock);

    quillet::LoadConfig();  // the window loads it again when it opens
    quillet::demo::TouchpadTwinPanel panel(bus, quillet::updaterContext.vid, quillet::updaterContext.pid);
    panel.show();
    return theApp.InitInstance(quillet::gui::OtherWindows::Usable);
}
