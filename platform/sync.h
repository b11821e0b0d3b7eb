// Thread primitives the programs are built on: an auto-reset event and
// a counting semaphore with a maximum.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Signalled wakes exactly one waiter and resets; a signal with nobody
// waiting is kept until the next wait. Created not signalled.
class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }
    // Returns false on time-out.
    template <class Rep, class Period>
    bool WaitFor(std::chrono::duration<Rep, Period> d) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, d, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// Counting semaphore; release() beyond the maximum fails and changes nothing.
class Semaphore {
public:
    Semaphore(long initial, long maximum) : count_(initial), max_(maximum) {}
    bool Release(long n = 1) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (n <= 0 || count_ + n > max_) return false;
            count_ += n;
        }
        cv_.notify_all();
        return true;
    }
    void Acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }
    bool TryAcquire() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0) return false;
        --count_;
        return true;
    }
    long Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
    long max_;
};

}  // namespace platform
