#include "touchpad_updater/delay.h"

#include "platform/precise_wait.h"

namespace quillet {

PauseClock RealPauseClock() { return {platform::RealClock(), platform::Duration(300)}; }

void DelayMs(int ms, platform::Clock& clock, platform::Duration spinMargin, const std::atomic<bool>* stop) {
    const platform::Duration start = clock.Now();
    if (ms <= 0) return;
    // The clock counts whole microseconds; one more keeps a real pause from
    // ending a fraction short.
    const bool spins = spinMargin.count() > 0;
    platform::WaitUntil(clock, start + platform::Ms(ms) + platform::Duration(spins ? 1 : 0), spinMargin, stop);
}

void DelayMs(int ms, const PauseClock& clock, const std::atomic<bool>* stop) {
    DelayMs(ms, *clock.clock, clock.spinMargin, stop);
}

void SleepMs(int ms, platform::Clock& clock) {
    if (ms > 0) clock.SleepFor(platform::Ms(ms));
}

}  // namespace quillet
