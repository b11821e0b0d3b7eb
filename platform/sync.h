// Thread primitives the programs are built on: an auto-reset event, a
// counting semaphore with a maximum, a re-entrant mutex with priority
// inheritance, and helper threads that run calls side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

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

// A re-entrant mutex whose holder is lent the priority of the highest thread
// waiting for it (Linux: priority inheritance), so that a real-time thread
// never waits for a normal one that a busy machine has put aside while it
// held the lock. Elsewhere a plain re-entrant mutex.
class PriorityMutex {
public:
    PriorityMutex();
    ~PriorityMutex();
    PriorityMutex(const PriorityMutex&) = delete;
    PriorityMutex& operator=(const PriorityMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

private:
#ifdef _WIN32
    std::recursive_mutex mutex_;
#else
    pthread_mutex_t mutex_;
#endif
};

// Threads kept for running independent calls side by side, such as reports
// to different devices: made at the first run that needs them and waiting
// between runs, so a run pays no thread start. One run at a time.
class HelperThreads {
public:
    explicit HelperThreads(size_t helpers) : size_(helpers) {}
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Makes the helpers now rather than at the first run that needs them.
    void Start();
    // Runs fn(0) .. fn(count - 1) on the helpers and the calling thread and
    // returns when every call has returned; a single call runs on the
    // calling thread alone.
    void Run(size_t count, const std::function<void(size_t)>& fn);

private:
    void Loop();

    const size_t size_;
    std::vector<std::thread> threads_;  // the caller's only
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // Under mutex_: the run the helpers join (fn_ null between runs), how
    // many are inside it.
    const std::function<void(size_t)>* fn_ = nullptr;
    size_t count_ = 0;
    uint64_t generation_ = 0;
    size_t busy_ = 0;
    bool quit_ = false;
    std::atomic<size_t> next_{0};
};

}  // namespace platform
