/*
 * Gives the mutex its body on each platform and spreads a batch of indexed calls over kept
 * threads. Run publishes the function and its count under mutex_, wakes the helpers and then takes
 * indices itself; Loop draws from the same atomic counter, so no index is run twice. A shared run
 * ends once the counter has passed the count and busy_ is back to zero, because the published
 * function is only borrowed from the caller.
 */
#include "platform/sync.h"

#include <algorithm>
#include <system_error>

namespace platform {

#ifdef _WIN32
PriorityMutex::PriorityMutex() = default;
PriorityMutex::~PriorityMutex() = default;
void PriorityMutex::lock() { mutex_.lock(); }
void PriorityMutex::unlock() { mutex_.unlock(); }
bool PriorityMutex::try_lock() { return mutex_.try_lock(); }
#else
PriorityMutex::PriorityMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // Without it (a system that lacks it) still a correct mutex.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // Where the system refuses a priority-inheriting mutex, the second try asks for a plain one,
    // and only a failure there throws.
    if (pthread_mutex_init(&mutex_, &attributes) != 0) {
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        if (const int error = pthread_mutex_init(&mutex_, &attributes); error != 0)
            throw std::system_error(error, std::generic_category(), "mutex");
    }
    pthread_mutexattr_destroy(&attributes);
}

PriorityMutex::~PriorityMutex() { pthread_mutex_destroy(&mutex_); }

void PriorityMutex::lock() {
    if (const int error = pthread_mutex_lock(&mutex_); error != 0)
        throw std::system_error(error, std::generic_category(), "mutex");
}

void PriorityMutex::unlock() { pthread_mutex_unlock(&mutex_); }

bool PriorityMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
#endif

HelperThreads::~HelperThreads() {
    {
        // Set under mutex_, so that a helper between testing its condition and falling asleep
        // cannot miss it.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void HelperThreads::Start() {
    while (threads_.size() < size_) threads_.emplace_back([this] { Loop(); });
}

// The calling thread works too, so count - 1 helpers are enough: 3 calls with 8 helpers allowed
// need 2 threads.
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
        // A helper that is done while the run is still open finds fn_ set; the generation it has
        // seen keeps it from joining again.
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
