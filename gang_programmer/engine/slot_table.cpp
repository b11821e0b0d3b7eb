#include "gang_programmer/engine/slot_table.h"

namespace gang {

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
    if (--depth_ == 0 && measuring_.load(std::memory_order_relaxed) &&
        since_ != std::chrono::steady_clock::time_point{}) {
        const int64_t held =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since_).count();
        int64_t longest = longestNs_.load();
        while (held > longest && !longestNs_.compare_exchange_weak(longest, held)) {}
        since_ = {};
    }
    mutex_.unlock();
}

}  // namespace gang
