#include "bench/quillet/pause_table.h"

#include "bench/quillet/cpu_time.h"
#include "touchpad_updater/touchpad_wire.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillet_bench {

namespace {

using Steady = std::chrono::steady_clock;

struct Row {
    int ms = 0;
    int count = 0;
    double within = 0, mean = 0, p99 = 0, worst = 0, least = 0, cpu = 0;
};

Row Measure(int ms, int count, const std::function<void(int)>& pause) {
    std::vector<double> late;
    late.reserve(static_cast<size_t>(count));
    const double c0 = ThreadCpuSeconds();
    const auto w0 = Steady::now();
    for (int i = 0; i < count; ++i) {
        const auto s = Steady::now();
        pause(ms);
        late.push_back(std::chrono::duration<double, std::micro>(Steady::now() - s).count() - ms * 1000.0);
    }
    const double wall = std::chrono::duration<double>(Steady::now() - w0).count();
    Row r;
    r.ms = ms;
    r.count = count;
    r.cpu = 100.0 * (ThreadCpuSeconds() - c0) / wall;
    std::sort(late.begin(), late.end());
    double sum = 0;
    int within = 0;
    for (double l : late) {
        sum += l;
        within += l >= 0 && l <= 500 ? 1 : 0;
    }
    r.within = 100.0 * within / count;
    r.mean = sum / count;
    r.p99 = late[std::min(late.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(late.size())))];
    r.worst = late.back();
    r.least = late.front();
    return r;
}

}  // namespace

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
            if (getppid() != parent) _exit(0);
            execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
            _exit(127);
        }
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

void PrintPauseTable(const std::string& title, const platform::PunctualThread& wanted, int perLength, int reportDelayMs,
                     const std::function<void(int)>& pause) {
    std::vector<Row> rows;
    platform::PunctualThread got;
    double transferWall = 0, transferCpu = 0;
    int transferPauses = 0;
    std::thread([&] {
        got = platform::PreparePunctualThread(wanted);
        for (int ms : {1, 5, 6, 10, 15, 30}) rows.push_back(Measure(ms, perLength, pause));
        // One transfer's pauses in its order: init, then per page the start,
        // the data reports, the page end and the checksum; end command.
        const double c0 = ThreadCpuSeconds();
        const auto w0 = Steady::now();
        auto step = [&](int ms) {
            pause(ms);
            ++transferPauses;
        };
        step(quillet::kInitBurnWaitMs);
        for (int page = 0; page < quillet::kPageCount; ++page) {
            step(quillet::kStartBurnWaitMs);
            for (int j = 0; j < quillet::kReportsPerPage; ++j) step(reportDelayMs);
            step(quillet::kPageSentWaitMs);
            step(quillet::kChecksumWaitMs);
        }
        step(quillet::kImageSentWaitMs);
        step(quillet::kEndBurnWaitMs);
        transferWall = std::chrono::duration<double>(Steady::now() - w0).count();
        transferCpu = ThreadCpuSeconds() - c0;
    }).join();

    std::printf("\n%s\n  worker thread: fine timer %s, real-time %s, short slice %s\n", title.c_str(),
                got.fineTimer ? "yes" : "no", got.realTime ? "yes" : "no", got.shortSlice ? "yes" : "no");
    std::printf("  %4s %6s %12s %12s %12s %12s %12s %8s\n", "ms", "pauses", "<=0.5 ms %", "mean late us", "p99 late us",
                "worst us", "least us", "CPU %");
    for (const Row& r : rows)
        std::printf("  %4d %6d %12.1f %12.1f %12.1f %12.1f %12.1f %8.1f\n", r.ms, r.count, r.within, r.mean, r.p99,
                    r.worst, r.least, r.cpu);
    std::printf("  one transfer's %d pauses (MS=%d): %.3f s, worker CPU %.3f s = %.1f%% (goal < 10%%)\n",
                transferPauses, reportDelayMs, transferWall, transferCpu, 100.0 * transferCpu / transferWall);
    std::fflush(stdout);
}

}  // namespace quillet_bench
