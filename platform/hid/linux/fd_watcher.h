// Calls a function when a descriptor turns readable, from a thread of its own,
// for owners that do not watch descriptors. It never reads the descriptor:
// after each call it waits until the owner says it drained it (drained()), so
// a descriptor left readable does not make it spin.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace hid::hidraw {

class FdWatcher {
public:
    // `fd` stays owned by the caller and must outlive the watcher.
    FdWatcher(int fd, std::function<void()> onReadable);
    ~FdWatcher();  // stops and joins the thread; never calls onReadable after
    FdWatcher(const FdWatcher&) = delete;
    FdWatcher& operator=(const FdWatcher&) = delete;

    bool Running() const { return thread_.joinable(); }
    // The owner read what was pending; the next readable state calls again.
    void Drained();

private:
    void Run();

    int fd_;
    int stopFd_ = -1;
    std::function<void()> onReadable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool drained_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace hid::hidraw
