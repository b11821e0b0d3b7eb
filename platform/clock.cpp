#include "platform/clock.h"

#include <thread>

namespace platform {

namespace {
class RealClock : public Clock {
public:
    Duration now() override {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleepFor(Duration d) override {
        if (d.count() > 0) std::this_thread::sleep_for(d);
    }
};
}  // namespace

std::shared_ptr<Clock> realClock() {
    static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

void VirtualClock::sleepFor(Duration d) {
    nowUs_ += d.count();
    sleptUs_ += d.count();
    std::function<void(Duration)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        hook = hook_;
    }
    if (hook) hook(d);
}

void VirtualClock::setSleepHook(std::function<void(Duration)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook_ = std::move(hook);
}

}  // namespace platform
