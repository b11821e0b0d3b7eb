/*
 * Threads that sleep exactly 2000 ms on the virtual clock are counted and blocked inside its sleep
 * hook until a flag, which then stays set, lets them through.
 */
#include "harness/gang/erase_gate.h"

#include <QTest>

namespace harness {

EraseGate::EraseGate(platform::VirtualClock& clock) : clock_(clock), state_(std::make_shared<State>()) {
    // The hook owns a copy of the shared pointer, so a thread still waiting in it keeps the mutex
    // and condition variable alive.
    clock_.SetSleepHook([state = state_](platform::Duration d) {
        if (d != platform::Ms(2000)) return;
        std::unique_lock<std::mutex> lock(state->m);
        ++state->held;
        state->cv.notify_all();
        state->cv.wait(lock, [&] { return state->open; });
    });
}

EraseGate::~EraseGate() {
    clock_.SetSleepHook({});
    Open();
}

bool EraseGate::WaitHeld(int n) {
    return QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(state_->m);
            return state_->held >= n;
        },
        10000);
}

void EraseGate::Open() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->open = true;
    state_->cv.notify_all();
}

}  // namespace harness
