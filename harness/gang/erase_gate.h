// Holds every slot worker at the 2000 ms wait after the erase until released,
// so that a window can be looked at while its runs are under way.
#pragma once

#include "platform/clock.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace harness {

class EraseGate {
public:
    explicit EraseGate(platform::VirtualClock& clock);
    // Releases the workers and takes the hook off the clock.
    ~EraseGate();
    EraseGate(const EraseGate&) = delete;
    EraseGate& operator=(const EraseGate&) = delete;

    // Waits (handling Qt events) until n workers are held; false after 10 s.
    bool WaitHeld(int n);
    // Lets every held worker, and every later one, go on.
    void Open();

private:
    // Shared with the hook, which a worker may still be running after the
    // gate is gone.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        int held = 0;
        bool open = false;
    };
    platform::VirtualClock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace harness
