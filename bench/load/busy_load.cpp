/*
 * Keeps cores busy from construction to destruction, with spinning threads on Windows and forked
 * shell processes elsewhere. The constructor fills a list in Impl, Running() gives that list's
 * length, and the destructor ends and collects what is in it.
 */
#include "bench/load/busy_load.h"

#include <atomic>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bench_load {

#ifdef _WIN32
struct BusyLoad::Impl {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

BusyLoad::BusyLoad(int loops) : impl_(new Impl) {
    for (int i = 0; i < loops; ++i)
        impl_->threads.emplace_back([this] {
            while (!impl_->stop.load(std::memory_order_relaxed)) {}
        });
}

BusyLoad::~BusyLoad() {
    impl_->stop = true;
    // The loops read impl_->stop, so all of them must have ended before impl_ is deleted.
    for (auto& t : impl_->threads) t.join();
    delete impl_;
}

int BusyLoad::Running() const { return static_cast<int>(impl_->threads.size()); }
#else
struct BusyLoad::Impl {
    std::vector<pid_t> children;
};

BusyLoad::BusyLoad(int loops) : impl_(new Impl) {
    for (int i = 0; i < loops; ++i) {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Dies with the bench, whatever ends it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that ends after prctl(). If it ended earlier,
            // this child already has another parent, so the pid taken before the fork no longer
            // matches.
            if (getppid() != parent) _exit(0);
            execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
            // Reached only when execl() fails.
            _exit(127);
        }
        // A failed fork gives -1, which must stay out of the list: kill(-1, SIGKILL) would hit
        // every process this user may signal.
        if (pid > 0) impl_->children.push_back(pid);
    }
}

BusyLoad::~BusyLoad() {
    for (pid_t pid : impl_->children) kill(pid, SIGKILL);
    for (pid_t pid : impl_->children) waitpid(pid, nullptr, 0);
    delete impl_;
}

int BusyLoad::Running() const { return static_cast<int>(impl_->children.size()); }
#endif

std::string BusyLoopsText(int loops) {
    if (loops == 1) return "one busy loop";
    if (loops == 2) return "two busy loops";
    return std::to_string(loops) + " busy loops";
}

}  // namespace bench_load
