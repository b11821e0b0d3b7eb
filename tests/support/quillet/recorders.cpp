/*
 * Collects log texts and window messages under a mutex, as they may arrive from the worker while
 * the test reads. Readers get copies, so they go through them without holding the lock.
 */
#include "tests/support/quillet/recorders.h"

namespace quillet::testing {

// The sink keeps a bare pointer to this recorder.
void LogRecorder::Install(DebugLog& log) {
    log.SetSink([this](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    });
}

std::vector<std::string> LogRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void LogRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// Takes no lock itself: Lines() locks the same non-recursive mutex.
int LogRecorder::Count(const std::string& text) const {
    int n = 0;
    for (auto& l : Lines()) n += l == text;
    return n;
}

void NotifyRecorder::PostIspNotify(unsigned wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.emplace_back(wParam, lParam);
}

std::vector<std::pair<unsigned, intptr_t>> NotifyRecorder::Posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
}

std::vector<intptr_t> NotifyRecorder::Progress() const {
    std::vector<intptr_t> out;
    for (auto& [w, l] : Posts())
        if (w == ISP_PROGRESS) out.push_back(l);
    return out;
}

}  // namespace quillet::testing
