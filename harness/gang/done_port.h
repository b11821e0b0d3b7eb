// A main window's screen that only counts the runs' done messages, for code
// that drives the engine and its slot view from a thread of its own
// (benchmarks, the VM suite).
#pragma once

#include "gang_programmer/console/slot_view.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace harness {

class DonePort : public gang::MainWindowScreen {
public:
    void RepaintIndicator(int) override {}
    void RepaintIndicatorTopLine(int) override {}
    void SetCounterTexts(const std::string&, const std::string&) override {}
    void EnableControl(int, bool) override {}
    void PostBurnDone(bool) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
        }
        cv_.notify_all();
    }
    // Whether n done messages came within the bound, which keeps a broken run
    // from hanging its caller.
    bool WaitDone(int n, std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return done_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int done_ = 0;
};

}  // namespace harness
