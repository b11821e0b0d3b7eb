// Tells the line server every few seconds how the station is doing (POST
// /v1/heartbeat), from a thread of its own, so neither a slow nor an absent
// server holds up the caller. A heartbeat that does not arrive is not sent
// again: the next one says the newer state.
#pragma once

#include "station/line_client.h"
#include "station/waiter.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace station {

struct HeartbeatStatus {
    std::optional<std::chrono::system_clock::time_point> lastSent;  // the last one the server took
    std::optional<std::chrono::system_clock::time_point> unreachableSince;
    std::string lastError;  // of the last one that failed; empty after one that arrived
};

class HeartbeatSender {
public:
    // Called on the sender's thread before each heartbeat: must be safe to
    // call from there (read counters, not the window).
    using StateSource = std::function<HeartbeatState()>;

    // `client` is used from the sender's thread only once Start() ran.
    HeartbeatSender(LineClient& client, StateSource state, std::chrono::milliseconds interval = std::chrono::seconds(5),
                    std::shared_ptr<Waiter> waiter = MakeWaiter(), WallClock now = {});
    ~HeartbeatSender();  // Stop()
    HeartbeatSender(const HeartbeatSender&) = delete;
    HeartbeatSender& operator=(const HeartbeatSender&) = delete;

    // Sends one at once, then one every interval.
    void Start();
    // At once when it waits, else after the request in flight (at most the
    // http::Client's timeout).
    void Stop();
    // One heartbeat on the caller's thread; true when the server took it.
    bool SendOnce();

    HeartbeatStatus Status() const;

private:
    LineClient& client_;
    StateSource state_;
    const std::chrono::milliseconds interval_;
    std::shared_ptr<Waiter> waiter_;
    WallClock now_;

    mutable std::mutex mutex_;
    HeartbeatStatus status_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace station
