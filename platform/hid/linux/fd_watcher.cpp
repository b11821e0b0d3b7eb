/*
 * A thread sleeps in poll on the caller's descriptor and an eventfd, and calls back when the
 * descriptor turns readable. It then sleeps on the condition variable until Drained() or the
 * destructor sets a flag. The destructor signals both, since the thread may be in either sleep.
 */
#include "platform/hid/linux/fd_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hid::hidraw {

FdWatcher::FdWatcher(int fd, std::function<void()> onReadable) : fd_(fd), onReadable_(std::move(onReadable)) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last because Run() reads stopFd_. Without an eventfd nothing could wake a blocked
    // poll, so no thread starts.
    if (stopFd_ >= 0 && fd_ >= 0 && onReadable_) thread_ = std::thread([this] { Run(); });
}

FdWatcher::~FdWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(stopFd_, &one, sizeof one);
        (void)n;
    }
    if (thread_.joinable()) thread_.join();
    if (stopFd_ >= 0) ::close(stopFd_);
}

void FdWatcher::Drained() {
    {
        std::lock_guard lock(mutex_);
        drained_ = true;
    }
    cv_.notify_all();
}

void FdWatcher::Run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // POLLNVAL would come back at once on every poll, so the thread ends.
        if (r < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & POLLNVAL)) return;
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // Cleared before the call, so a drain during the call counts.
            drained_ = false;
        }
        onReadable_();
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || drained_; });
        if (stop_) return;
    }
}

}  // namespace hid::hidraw
