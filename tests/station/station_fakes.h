// What the station's tests put in place of the network and of time: an HTTP
// client that answers as the test says, and a waiter that lets the
// background threads go one wait at a time.
#pragma once

#include "platform/http/http.h"
#include "station/uploader.h"
#include "station/waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace station {
// Positions in failure messages.
inline void PrintTo(const JournalPosition& p, std::ostream* out) { *out << p.file << " at " << p.offset; }
}  // namespace station

namespace stationtest {

class FakeHttp : public http::Client {
public:
    // Without an answer: no answer at all (connection refused).
    std::function<http::Response(const http::Request&)> answer;

    http::Response Send(const http::Request& request) override {
        std::function<http::Response(const http::Request&)> reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            reply = answer;
        }
        return reply ? reply(request) : http::Response{0, {}, "connect: Connection refused"};
    }
    std::vector<http::Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<http::Request> requests_;
};

inline http::Response Answer(int status, std::string body) { return {status, std::move(body), {}}; }

// Each WaitFor is noted and then holds its thread until the test lets it
// time out (Release) or someone wakes it.
class StepWaiter : public station::Waiter {
public:
    bool WaitFor(std::chrono::milliseconds d) override {
        std::unique_lock<std::mutex> lock(mutex_);
        waits_.push_back(d);
        cv_.notify_all();
        cv_.wait(lock, [&] { return woken_ || released_ > 0; });
        if (woken_) {
            woken_ = false;
            ++wakeups_;
            return true;
        }
        --released_;
        return false;
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }
    // The waiting thread goes on as if its time was up.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++released_;
        cv_.notify_all();
    }
    // Until `count` waits have begun; false (a test failure) after a long
    // while, which only a hung thread takes.
    bool AwaitWaits(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_.size() >= count; });
    }
    std::vector<std::chrono::milliseconds> Waits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    // Waits that ended because of Wake().
    int Wakeups() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wakeups_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::chrono::milliseconds> waits_;
    bool woken_ = false;
    int released_ = 0;
    int wakeups_ = 0;
};

// A wall clock the test moves.
class TestWallClock {
public:
    std::chrono::system_clock::time_point Now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void Advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += d;
    }
    station::WallClock Clock() {
        return [this] { return Now(); };
    }

private:
    std::mutex mutex_;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1781500000);
};

}  // namespace stationtest
