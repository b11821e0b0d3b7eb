#include "platform/precise_wait.h"

#include <algorithm>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <timeapi.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#endif

namespace platform {

namespace {

// A stop request is seen at least this often during a long sleep.
constexpr Duration kSlice = std::chrono::milliseconds(50);
// Sleeping takes a few microseconds itself; a shorter margin buys nothing.
constexpr Duration kMinMargin{20};

#ifndef _WIN32
// RLIMIT_RTTIME (soft) for a process that takes the real-time class, in
// microseconds of CPU without a blocking call: a punctual thread spins at
// most a sixteenth of a pause, so only a runaway one comes near. No hard
// limit: SIGXCPU goes to the process, and on one core full of real-time
// threads the thread that takes it may wait a while to run the handler;
// a hard limit then killed the program mid-run (seen in a one-CPU VM). The
// kernel's real-time throttling keeps a share for the others meanwhile, and
// SIGXCPU comes again every second.
constexpr rlim_t kRealTimeCpuSoftUs = 200000;

// The threads this process put in the real-time class. SIGXCPU (the soft
// limit above) would end the program; instead every one of them goes back to
// the normal class for good: a slow machine (or one real-time thread that
// keeps another from sleeping) costs punctuality, not the runs.
constexpr size_t kMaxRealTimeThreads = 64;
std::atomic<pid_t> realTimeThreads[kMaxRealTimeThreads];

void LeaveRealTime(int) {
    const int saved = errno;
    const sched_param normal{};
    for (auto& thread : realTimeThreads)
        if (const pid_t tid = thread.load(); tid != 0) sched_setscheduler(tid, SCHED_OTHER, &normal);
    errno = saved;
}

// The calling thread's place in realTimeThreads, given back when it ends.
struct RealTimeEntry {
    std::atomic<pid_t>* slot = nullptr;
    ~RealTimeEntry() {
        if (slot) slot->store(0);
    }
};
thread_local RealTimeEntry realTimeEntry;

// Notes the calling thread (once) and sets the handler up; false when there
// is no room, and then the thread must stay out of the class.
bool NoteRealTimeThread() {
    static const bool kHandled = [] {
        struct sigaction action {};
        action.sa_handler = LeaveRealTime;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return sigaction(SIGXCPU, &action, nullptr) == 0;
    }();
    if (!kHandled) return false;
    if (realTimeEntry.slot) return true;
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    for (auto& slot : realTimeThreads) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, tid)) {
            realTimeEntry.slot = &slot;
            return true;
        }
    }
    return false;
}
#endif

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

#ifdef _WIN32
// A waitable timer, high-resolution where Windows has them (from Windows 10
// 1803); else the plain one, which the 1 ms timer period makes fine enough.
void SleepOnMachineClock(Clock& clock, Duration until) {
    const Duration left = until - clock.Now();
    if (left.count() <= 0) return;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(left.count()) * 10;  // relative, in 100 ns units
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(timer, INFINITE);
    else
        Sleep(static_cast<DWORD>((left.count() + 999) / 1000));
    if (timer) CloseHandle(timer);
}
#else
// To an absolute time of CLOCK_MONOTONIC, which the machine clock reads: a
// late start of the sleep does not make it end later.
void SleepOnMachineClock(Clock&, Duration until) {
    if (until.count() <= 0) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(until.count() / 1000000);
    ts.tv_nsec = static_cast<long>(until.count() % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}
#endif

// Each thread learns its own wake-up lateness; plain data, so no thread exit
// work (mingw-w64 may free thread_local storage before running destructors).
thread_local SpinMarginTuner tuner;

void SpinUntil(Clock& clock, Duration deadline, const std::atomic<bool>* stop) {
    while (!Stopped(stop) && clock.Now() < deadline)
        for (int i = 0; i < 16; ++i) CpuRelax();
}

}  // namespace

void SpinMarginTuner::Record(Duration lateness) {
    const int64_t us = std::clamp<int64_t>(lateness.count(), 0, 1000000);
    lateUs_[next_] = static_cast<int32_t>(us);
    next_ = (next_ + 1) % kWindow;
    count_ = std::min(count_ + 1, kWindow);
}

Duration SpinMarginTuner::Margin(Duration pause, Duration seed) const {
    const Duration cap = std::max(seed, pause / 16);
    if (count_ == 0) return std::min(seed, cap);
    int32_t sorted[kWindow];
    std::copy(lateUs_, lateUs_ + count_, sorted);
    // The 94th percentile: the 4th largest of 64.
    const int rank = count_ - 1 - (count_ * 6) / 100;
    std::nth_element(sorted, sorted + rank, sorted + count_);
    return std::clamp(Duration(sorted[rank]), kMinMargin, std::max(cap, kMinMargin));
}

void WaitUntil(Clock& clock, Duration deadline, Duration spinMargin, const std::atomic<bool>* stop) {
    if (!IsMachineClock(clock)) {
        for (;;) {
            if (Stopped(stop)) return;
            const Duration left = deadline - clock.Now();
            if (left.count() <= 0) return;
            if (left > spinMargin) {
                clock.SleepFor(std::min(left - spinMargin, kSlice));
                continue;
            }
            for (int i = 0; i < 16; ++i) CpuRelax();
        }
    }
    Duration now = clock.Now();
    if (now >= deadline) return;
    const Duration margin = spinMargin.count() > 0 ? tuner.Margin(deadline - now, spinMargin) : Duration(0);
    const Duration wakeAt = deadline - margin;
    while (!Stopped(stop) && now < wakeAt) {
        const Duration until = std::min(wakeAt, now + kSlice);
        SleepOnMachineClock(clock, until);
        now = clock.Now();
        if (until == wakeAt && margin.count() > 0) tuner.Record(now - wakeAt);
    }
    SpinUntil(clock, deadline, stop);
}

PunctualThread PreparePunctualThread(const PunctualThread& wanted) {
    PunctualThread got{false, false, false};
#ifdef _WIN32
    if (wanted.fineTimer) {
        // Once per process: the period is process-wide and is never given back.
        static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
        got.fineTimer = fine;
    }
    if (wanted.realTime) got.realTime = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
#else
    // The default 50 us slack would make every wake-up later still.
    if (wanted.fineTimer) got.fineTimer = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    if (wanted.realTime) {
        // The safety net first: when a real-time thread runs this long
        // without sleeping, SIGXCPU takes them all out of the class.
        // Lowering a limit needs no privilege; one set lower already stays.
        rlimit cpu{};
        if (getrlimit(RLIMIT_RTTIME, &cpu) == 0) {
            const rlim_t soft = std::min<rlim_t>(kRealTimeCpuSoftUs, cpu.rlim_max);
            if (cpu.rlim_cur == RLIM_INFINITY || cpu.rlim_cur > soft) {
                cpu.rlim_cur = soft;
                setrlimit(RLIMIT_RTTIME, &cpu);
            }
        }
        // A low real-time priority: above every normal task, below the
        // kernel's own real-time threads. RLIMIT_RTPRIO may allow less.
        int priority = 10;
        rlimit limit{};
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
            priority = std::min<int>(priority, static_cast<int>(limit.rlim_cur));
        sched_param param{};
        param.sched_priority = priority;
        // Fails with EPERM when neither the limit nor the capability allows it.
        got.realTime = NoteRealTimeThread() && sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    }
    if (wanted.shortSlice && !got.realTime) {
        // sched_setattr(2) with the fair class keeps the thread's nice value
        // and asks for the kernel's shortest slice (0.1 ms).
        struct SchedAttr {
            uint32_t size;
            uint32_t policy;
            uint64_t flags;
            int32_t nice;
            uint32_t priority;
            uint64_t runtime;
            uint64_t deadline;
            uint64_t period;
        } attr{};
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        if (errno == 0) {
            attr.size = sizeof attr;
            attr.policy = SCHED_OTHER;
            attr.nice = nice;
            attr.runtime = 100000;  // ns
            got.shortSlice = syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
        }
    }
#endif
    return got;
}

}  // namespace platform
