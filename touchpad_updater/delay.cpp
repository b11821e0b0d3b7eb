#include "touchpad_updater/delay.h"

#include <algorithm>

#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <timeapi.h>
#endif

namespace quillet {

namespace {

void PrepareThreadForShortSleeps() {
#ifdef __linux__
    // The default 50 us timer slack would make every sleep later still.
    thread_local bool done = false;
    if (!done) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        done = true;
    }
#elif defined(_WIN32)
    // Windows sleeps in 15.6 ms ticks unless asked for 1 ms ones.
    static const bool done = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)done;
#endif
}

}  // namespace

PauseClock RealPauseClock() { return {platform::realClock(), platform::Duration(300)}; }

void DelayMs(int ms, platform::Clock& clock, platform::Duration spinMargin, const std::atomic<bool>* stop) {
    const platform::Duration start = clock.now();
    if (ms <= 0) return;
    const bool spins = spinMargin.count() > 0;
    if (spins) PrepareThreadForShortSleeps();
    // The clock counts whole microseconds; one more keeps a real pause from
    // ending a fraction short.
    const platform::Duration deadline = start + platform::ms(ms) + platform::Duration(spins ? 1 : 0);
    // A stop request is seen at least this often during a long sleep.
    const platform::Duration kSlice = platform::ms(50);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        const platform::Duration left = deadline - clock.now();
        if (left.count() <= 0) return;
        if (left > spinMargin) {
            clock.sleepFor(std::min(left - spinMargin, kSlice));
            continue;
        }
        // The last fraction is spun: a sleep could wake too late.
        for (int i = 0; i < 100; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

void DelayMs(int ms, const PauseClock& clock, const std::atomic<bool>* stop) {
    DelayMs(ms, *clock.clock, clock.spinMargin, stop);
}

void SleepMs(int ms, platform::Clock& clock) {
    if (ms > 0) clock.sleepFor(platform::ms(ms));
}

}  // namespace quillet
