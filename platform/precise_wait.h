// Punctual short waits: never early, and on the machine's clock late by as
// little as the OS lets a normal process be. The updater's millisecond
// pauses go through here.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>

namespace platform {

// What a thread asks for in PreparePunctualThread, and what it got.
struct PunctualThread {
    // Linux: a timer slack of 1 ns instead of 50 us. Windows: a 1 ms timer
    // period for the process.
    bool fineTimer = true;
    // Linux: the real-time class (SCHED_FIFO, a low priority) when the
    // process may have it (RLIMIT_RTPRIO or the capability), with the
    // process's soft RLIMIT_RTTIME lowered to 0.2 s first as a safety net
    // (SIGXCPU, and every such thread goes back to the normal class for
    // good). Windows: the time-critical priority of the normal class.
    bool realTime = true;
    // Linux, fair class only: the shortest scheduling slice, so that a wake-up
    // preempts a busy task sooner (kernels from 6.12; older ones ignore it).
    bool shortSlice = true;
};

// Sets up the calling thread for punctual waits: everything asked for that
// the OS grants, each part falling back silently. Returns what was granted.
// Call it at the start of a thread that times pauses; real-time threads must
// only wait and do short work.
PunctualThread PreparePunctualThread(const PunctualThread& wanted = {});

// Learns how late this thread's sleeps wake up and picks how much of a pause
// to spin: about the 94th percentile of the last 64 wake-ups, at least 20 us,
// at most a sixteenth of the pause (so spinning costs little CPU) but never
// below the caller's margin. Plain data, one per thread.
class SpinMarginTuner {
public:
    void Record(Duration lateness);
    // The margin for a wait of `pause` when the caller asked for `seed`
    // (what it starts with before anything was measured).
    Duration Margin(Duration pause, Duration seed) const;
    int Samples() const { return count_; }

private:
    static constexpr int kWindow = 64;
    int32_t lateUs_[kWindow] = {};
    int count_ = 0;
    int next_ = 0;
};

// Waits until `clock` reads at least `deadline`. It never returns earlier,
// except that a stop flag that turns true ends the wait (looked at at least
// every 50 ms while sleeping). spinMargin 0 only sleeps (virtual clocks).
// Otherwise it sleeps until a margin before the deadline and spins the rest:
//   - on RealClock() it sleeps to absolute deadlines (Linux clock_nanosleep
//     with TIMER_ABSTIME; Windows a high-resolution waitable timer where
//     present) and the margin comes from this thread's SpinMarginTuner;
//   - on other clocks it sleeps with clock.sleepFor and spins spinMargin.
void WaitUntil(Clock& clock, Duration deadline, Duration spinMargin, const std::atomic<bool>* stop = nullptr);

}  // namespace platform
