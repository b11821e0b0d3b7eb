// How the station's background threads (uploader, heartbeat) wait between
// rounds: a wait that ends early when woken, so Stop() ends a thread at once
// and new work starts it. Tests inject one that runs in steps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace station {

class Waiter {
public:
    virtual ~Waiter() = default;
    // Waits up to `d`, or until Wake(); true when woken. A Wake() with
    // nobody waiting is kept for the next wait.
    virtual bool WaitFor(std::chrono::milliseconds d) = 0;
    virtual void Wake() = 0;
};

// A waiter in real time.
std::shared_ptr<Waiter> MakeWaiter();

// The wall clock the threads report their times in (tests inject one).
using WallClock = std::function<std::chrono::system_clock::time_point()>;

}  // namespace station
