// Time as the protocols see it. Every wait of a protocol goes through a Clock,
// so tests run in virtual time and the programs in real time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

using Duration = std::chrono::microseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin.
    virtual Duration Now() = 0;
    // Blocks the calling thread for at least d (virtual clocks return at once).
    virtual void SleepFor(Duration d) = 0;
};

// The machine's monotonic clock and the OS sleep.
std::shared_ptr<Clock> RealClock();

// Whether `clock` is the one RealClock() returns: its now() reads the OS's
// monotonic time (CLOCK_MONOTONIC; Windows: the performance counter), so a
// wait may sleep to the OS's own deadlines.
bool IsMachineClock(const Clock& clock);

// Virtual time: sleepFor adds to the clock and returns at once. Safe from any
// thread. The hook, when set, runs after the time was advanced, on the
// sleeping thread, so a test can act "during" a wait (for example, press stop).
class VirtualClock : public Clock {
public:
    Duration Now() override { return Duration(nowUs_.load()); }
    void SleepFor(Duration d) override;
    void SetSleepHook(std::function<void(Duration)> hook);
    // Sum of every sleep so far, whichever thread slept.
    Duration TotalSlept() const { return Duration(sleptUs_.load()); }

private:
    std::atomic<int64_t> nowUs_{0};
    std::atomic<int64_t> sleptUs_{0};
    std::mutex hookMutex_;
    std::function<void(Duration)> hook_;
};

inline Duration Ms(int64_t v) { return std::chrono::milliseconds(v); }

}  // namespace platform
