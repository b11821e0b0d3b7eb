/*
 * Reports the station's state to the line server from a background loop and keeps the outcome for
 * Status(). Each turn samples the state source, sends through the client, then updates the shared
 * status under the mutex; the stop flag ends the loop.
 */
#include "station/heartbeat.h"

#include <utility>

namespace station {

HeartbeatSender::HeartbeatSender(LineClient& client, StateSource state, std::chrono::milliseconds interval,
                                 std::shared_ptr<Waiter> waiter, WallClock now)
    : client_(client), state_(std::move(state)), interval_(interval), waiter_(std::move(waiter)), now_(std::move(now)) {
    if (!waiter_) waiter_ = MakeWaiter();
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

HeartbeatSender::~HeartbeatSender() { Stop(); }

bool HeartbeatSender::SendOnce() {
    // Sampled and sent before the mutex is taken, so Status() does not wait for a slow request.
    const CallStatus sent = client_.Heartbeat(state_ ? state_() : HeartbeatState{});
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent.Ok()) {
        status_.lastSent = now_();
        status_.unreachableSince.reset();
        status_.lastError.clear();
    } else {
        // Set only by the first failure in a row, so it keeps the start of the outage until a
        // success clears it.
        if (!status_.unreachableSince) status_.unreachableSince = now_();
        status_.lastError = sent.message;
    }
    return sent.Ok();
}

void HeartbeatSender::Start() {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
        while (!stop_) {
            SendOnce();
            if (!stop_) waiter_->WaitFor(interval_);
        }
    });
}

void HeartbeatSender::Stop() {
    stop_ = true;
    waiter_->Wake();
    if (thread_.joinable()) thread_.join();
}

HeartbeatStatus HeartbeatSender::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

}  // namespace station
