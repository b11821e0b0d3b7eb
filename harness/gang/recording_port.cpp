/*
 * Keeps the latest counter texts and enabled flags, but a growing log of repaints and done
 * messages. One mutex guards them all, and the readers return copies, so a test can look while
 * other threads still report. PostBurnDone wakes WaitDone.
 */
#include "harness/gang/recording_port.h"

namespace harness {

void RecordingPort::SetCounterTexts(const std::string& success, const std::string& fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    counterTexts_ = {success, fail};
}

void RecordingPort::EnableControl(int id, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_[id] = enabled;
}

void RecordingPort::PostBurnDone(bool someReady) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(someReady);
    }
    cv_.notify_all();
}

bool RecordingPort::WaitDone(size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so messages posted before the call count, back to
    // the last Clear.
    return cv_.wait_for(lock, limit, [&] { return done_.size() >= n; });
}

std::vector<bool> RecordingPort::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

bool RecordingPort::IsEnabled(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enabled_.find(id);
    return it == enabled_.end() ? true : it->second;
}

std::vector<RecordingPort::Repaint> RecordingPort::Repaints(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Repaint> out;
    for (auto& r : repaints_)
        if (r.slot == slot) out.push_back(r);
    return out;
}

std::vector<std::string> RecordingPort::TopLineTexts(int slot) {
    std::vector<std::string> out;
    // Repaints takes the lock itself; holding mutex_ here too would deadlock.
    for (auto& r : Repaints(slot))
        if (r.topLineOnly) out.push_back(r.fields.topText);
    return out;
}

std::pair<std::string, std::string> RecordingPort::Counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counterTexts_;
}

void RecordingPort::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    repaints_.clear();
    done_.clear();
}

void RecordingPort::NoteRepaint(int slot, bool topLine) {
    // Copied before mutex_ is taken, so the port never calls into the table while holding its own
    // lock.
    Repaint r{slot, topLine, table ? table->CopyIndicator(slot) : gang::SlotIndicator{}};
    std::lock_guard<std::mutex> lock(mutex_);
    repaints_.push_back(std::move(r));
}

}  // namespace harness
