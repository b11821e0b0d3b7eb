/*
 * Supplies real time and simulated time behind one interface. The real clock is a single shared
 * object, so IsMachineClock can recognise it by its address. The virtual one only adds up the
 * sleeps asked of it, then calls the hook.
 */
#include "platform/clock.h"

#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace platform {

namespace {
class SystemClock : public Clock {
public:
    Duration Now() override {
#ifdef _WIN32
        // The high-resolution performance counter the updater's pauses are
        // timed with (QueryPerformanceCounter / QueryPerformanceFrequency).
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        const int64_t c = count.QuadPart, f = frequency.QuadPart;
        // Seconds and remainder are scaled apart because c * 1000000 could overflow 64 bits. With
        // f = 10000000 and c = 25000000 this gives 2000000 + 500000.
        return Duration(c / f * 1000000 + c % f * 1000000 / f);
#else
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
#endif
    }
    void SleepFor(Duration d) override {
        if (d.count() > 0) std::this_thread::sleep_for(d);
    }
};
}  // namespace

std::shared_ptr<Clock> RealClock() {
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

bool IsMachineClock(const Clock& clock) { return &clock == RealClock().get(); }

void VirtualClock::SleepFor(Duration d) {
    nowUs_ += d.count();
    sleptUs_ += d.count();
    std::function<void(Duration)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        // Copied so that the hook runs unlocked and may itself sleep or call SetSleepHook without
        // deadlock.
        hook = hook_;
    }
    if (hook) hook(d);
}

void VirtualClock::SetSleepHook(std::function<void(Duration)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook_ = std::move(hook);
}

}  // namespace platform
