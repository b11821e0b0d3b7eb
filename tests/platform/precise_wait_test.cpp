// Punctual waits: the spin margin learnt from wake-ups, never returning
// early, stop requests, and what a thread setup reports against what the OS
// says.
#include "platform/precise_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace platform {
namespace {

using Us = std::chrono::microseconds;

TEST(SpinMarginTuner, FollowsTheWakeUpsWithinItsBounds) {
    struct Case {
        const char* name;
        std::vector<int> lateUs;  // recorded in order
        int pauseUs, seedUs, marginUs;
    };
    std::vector<int> ramp;  // 1..64: the 94th percentile is 61
    for (int i = 1; i <= 64; ++i) ramp.push_back(i * 5);
    std::vector<int> slid(64, 2000);  // old, late wake-ups pushed out by 64 prompt ones
    slid.insert(slid.end(), 64, 100);
    const Case cases[] = {
        {"nothing measured yet: the caller's margin", {}, 5000, 300, 300},
        {"caller's margin above the cap: the caller's", {}, 1000, 300, 300},
        {"94th percentile", ramp, 5000, 0, 305},
        {"prompt wake-ups: at least 20 us", std::vector<int>(64, 3), 5000, 300, 20},
        {"late wake-ups: a sixteenth of the pause", std::vector<int>(64, 4000), 5000, 100, 312},
        {"late wake-ups, short pause: the caller's margin", std::vector<int>(64, 4000), 1000, 300, 300},
        {"only the last 64 count", slid, 5000, 300, 100},
        {"three late of 64 are outliers",
         [] {
             std::vector<int> v(61, 50);
             v.insert(v.end(), 3, 5000);
             return v;
         }(),
         5000, 300, 50},
    };
    for (const Case& c : cases) {
        SpinMarginTuner t;
        for (int late : c.lateUs) t.Record(Us(late));
        EXPECT_EQ(t.Margin(Us(c.pauseUs), Us(c.seedUs)), Us(c.marginUs)) << c.name;
    }
}

TEST(WaitUntil, VirtualClocksSleepTheWholeWaitAndStopEndsIt) {
    VirtualClock clock;
    WaitUntil(clock, Us(12345), Us(0));
    EXPECT_EQ(clock.Now(), Us(12345));
    // Slices of at most 50 ms, so a stop is seen in time.
    std::vector<Duration> sleeps;
    std::atomic<bool> stop{false};
    clock.SetSleepHook([&](Duration d) {
        sleeps.push_back(d);
        if (sleeps.size() == 2) stop = true;
    });
    WaitUntil(clock, clock.Now() + std::chrono::seconds(10), Us(0), &stop);
    EXPECT_EQ(sleeps, (std::vector<Duration>{std::chrono::milliseconds(50), std::chrono::milliseconds(50)}));
}

TEST(WaitUntil, TheMachineClockIsNeverEarly) {
    auto clock = RealClock();
    for (Duration margin : {Us(0), Us(300)}) {
        for (int i = 0; i < 40; ++i) {
            const Duration deadline = clock->Now() + Us(200 + 97 * i);
            WaitUntil(*clock, deadline, margin);
            EXPECT_GE(clock->Now(), deadline) << "wait " << i << " margin " << margin.count();
        }
    }
}

TEST(WaitUntil, AStopEndsALongWaitOnTheMachineClock) {
    auto clock = RealClock();
    std::atomic<bool> stop{false};
    const Duration start = clock->Now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
    });
    WaitUntil(*clock, start + std::chrono::seconds(30), Us(300), &stop);
    stopper.join();
    EXPECT_LT(clock->Now() - start, std::chrono::seconds(5));
}

#ifndef _WIN32
TEST(PunctualThread, ReportsWhatTheKernelGranted) {
    rlimit hardBefore{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &hardBefore), 0);
    // On threads of their own: what they change dies with them.
    std::thread([] {
        const PunctualThread got = PreparePunctualThread();
        // A real-time thread has no slack at all (kernels from 6.7).
        EXPECT_EQ(got.fineTimer, prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) <= 1);
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        EXPECT_EQ(got.realTime, policy == SCHED_FIFO);
        if (got.realTime) {
            EXPECT_FALSE(got.shortSlice);
        }
    }).join();
    // Asking for the real-time class lowers the process's soft real-time
    // CPU limit, granted or not: a runaway real-time thread is stopped. The
    // hard one stays: it would kill the program.
    rlimit cpu{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &cpu), 0);
    EXPECT_LE(cpu.rlim_cur, rlim_t{200000});
    EXPECT_EQ(cpu.rlim_max, hardBefore.rlim_max);
    std::thread([] {
        const PunctualThread got = PreparePunctualThread({true, false, false});
        EXPECT_FALSE(got.realTime);
        EXPECT_FALSE(got.shortSlice);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    }).join();
}

TEST(PunctualThread, ARealTimeThreadThatNeverSleepsTakesThemAllOutOfTheClass) {
    // Without the handler SIGXCPU would end this program here.
    std::promise<void> checked;
    std::promise<int> sleeperPolicy;
    std::atomic<bool> sleeperReady{false};
    bool granted = false;
    std::thread sleeper([&] {
        granted = PreparePunctualThread().realTime;
        sleeperReady = true;
        checked.get_future().wait();
        sleeperPolicy.set_value(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
    });
    while (!sleeperReady) std::this_thread::yield();
    if (!granted) {
        checked.set_value();
        sleeper.join();
        GTEST_SKIP() << "this process may not use the real-time class";
    }
    int spinnerPolicy = -1;
    std::chrono::steady_clock::duration spun{};
    std::thread([&] {
        ASSERT_TRUE(PreparePunctualThread().realTime);
        const auto start = std::chrono::steady_clock::now();
        // Past the soft limit (0.2 s), short of the hard one (1 s).
        while ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO &&
               std::chrono::steady_clock::now() - start < std::chrono::milliseconds(800)) {}
        spun = std::chrono::steady_clock::now() - start;
        spinnerPolicy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    }).join();
    checked.set_value();
    EXPECT_EQ(spinnerPolicy, SCHED_OTHER);
    EXPECT_GE(spun, std::chrono::milliseconds(200));
    EXPECT_EQ(sleeperPolicy.get_future().get(), SCHED_OTHER);
    sleeper.join();
}
#endif

}  // namespace
}  // namespace platform
