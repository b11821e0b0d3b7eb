#include "platform/sync.h"

#include <algorithm>

namespace platform {

HelperThreads::~HelperThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void HelperThreads::Start() {
    while (threads_.size() < size_) threads_.emplace_back([this] { Loop(); });
}

void HelperThreads::Run(size_t count, const std::function<void(size_t)>& fn) {
    if (count <= 1 || size_ == 0) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    while (threads_.size() < std::min(size_, count - 1)) threads_.emplace_back([this] { Loop(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = &fn;
        count_ = count;
        next_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    for (size_t i = next_++; i < count; i = next_++) fn(i);
    // Every call was taken; those a helper took may still run. A helper
    // that wakes after this finds no run to join.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    fn_ = nullptr;
}

void HelperThreads::Loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || (fn_ != nullptr && generation_ != seen); });
        if (quit_) return;
        seen = generation_;
        ++busy_;
        const std::function<void(size_t)>& fn = *fn_;
        const size_t count = count_;
        lock.unlock();
        for (size_t i = next_++; i < count; i = next_++) fn(i);
        lock.lock();
        if (--busy_ == 0) done_.notify_all();
    }
}

}  // namespace platform
