// The updater's waits: the millisecond pauses of the page protocol and the
// plain sleeps of the window and the worker. Every wait goes through a clock
// the host passes in, so tests run in virtual time.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <memory>

namespace quillet {

// A clock and how much of each DelayMs pause is spun on it instead of slept.
struct PauseClock {
    std::shared_ptr<platform::Clock> clock;
    // 0 sleeps whole pauses: right for virtual clocks, whose sleeps are exact.
    platform::Duration spinMargin{0};
};

// The machine's clock, with a margin long enough to cover the usual lateness
// of a timer wake-up and short enough that the spin stays a small share of a
// 5 ms pause.
PauseClock RealPauseClock();

// Waits ms milliseconds on `clock`: never shorter, and on the real clock at
// most a fraction of a millisecond longer. It sleeps until a margin before
// the deadline and spins only the rest, so a pause costs little CPU.
// spinMargin 0 (virtual clocks) sleeps the whole pause. A stop
// flag that turns true ends the wait early. ms <= 0 returns at once.
void DelayMs(int ms, platform::Clock& clock, platform::Duration spinMargin, const std::atomic<bool>* stop = nullptr);
void DelayMs(int ms, const PauseClock& clock, const std::atomic<bool>* stop = nullptr);

// Sleeps ms milliseconds on `clock` without spinning; ms <= 0 returns at once.
void SleepMs(int ms, platform::Clock& clock);

}  // namespace quillet
