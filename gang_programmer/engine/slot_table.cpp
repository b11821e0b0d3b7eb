#include "gang_programmer/engine/slot_table.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace gang {

namespace {
// The site's first frames are the walk's own and unlock; a sanitizer's
// wrapper of the walk adds one, so the site starts after unlock.
constexpr std::string_view kUnlockFrame = "gang::SlotLock::unlock()";
constexpr size_t kOwnFrames = 2;
// A guard of the standard library's that was not inlined.
bool IsGuardFrame(std::string_view name) { return name.starts_with("std::"); }
}  // namespace

void SlotLock::lock() {
    mutex_.lock();
    Acquired();
}

bool SlotLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    Acquired();
    return true;
}

void SlotLock::Acquired() {
    if (depth_++ == 0 && measuring_.load(std::memory_order_relaxed)) since_ = std::chrono::steady_clock::now();
}

void SlotLock::unlock() {
    bool longest = false;
    int64_t held = 0;
    if (--depth_ == 0 && measuring_.load(std::memory_order_relaxed) &&
        since_ != std::chrono::steady_clock::time_point{}) {
        held = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since_).count();
        int64_t before = longestNs_.load();
        while (held > before && !longestNs_.compare_exchange_weak(before, held)) {}
        longest = held > before;
        since_ = {};
    }
    mutex_.unlock();
    // Named after the lock is let go, so the walk neither lengthens this
    // hold nor makes others wait; it happens only at a new longest hold.
    if (longest) {
        const platform::CallStack site = platform::CaptureCallStack();
        std::lock_guard<std::mutex> guard(siteMutex_);
        if (longestNs_.load() == held) longestSite_ = site;
    }
}

std::string SlotLock::LongestHoldSite() const {
    platform::CallStack site;
    {
        std::lock_guard<std::mutex> guard(siteMutex_);
        site = longestSite_;
    }
    const std::vector<std::string> names = platform::CallStackNames(site);
    std::string text;
    int named = 0;
    const auto unlock = std::find(names.begin(), names.end(), kUnlockFrame);
    const size_t first = unlock != names.end() ? static_cast<size_t>(unlock - names.begin()) + 1 : kOwnFrames;
    for (size_t i = first; i < names.size() && named < 3; ++i) {
        if (named == 0 && IsGuardFrame(names[i])) continue;
        text += (named++ ? " <- " : "") + names[i];
    }
    return text;
}

void SlotLock::ResetLongestHold() {
    std::lock_guard<std::mutex> guard(siteMutex_);
    longestNs_ = 0;
    longestSite_ = {};
}

}  // namespace gang
