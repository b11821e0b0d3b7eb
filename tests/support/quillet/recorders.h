// Recorders for the updater's two outputs below the window: the debug log
// and the messages the worker posts to the window. Both are safe to feed
// from any thread and to read from the test's.
#pragma once

#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/isp_notify.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillet::testing {

// Takes a debug log's texts once installed as its sink; outlives the log.
class LogRecorder {
public:
    void Install(DebugLog& log);
    std::vector<std::string> Lines() const;
    void Clear();
    // How many texts equal `text`.
    int Count(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A window that only records what the worker posts to it.
class NotifyRecorder : public IspNotifyTarget {
public:
    void PostIspNotify(unsigned wParam, intptr_t lParam) override;
    std::vector<std::pair<unsigned, intptr_t>> Posts() const;
    // The ISP_PROGRESS values in order.
    std::vector<intptr_t> Progress() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<unsigned, intptr_t>> posts_;
};

}  // namespace quillet::testing
