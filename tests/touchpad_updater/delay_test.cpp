/*
 * Tests DelayMs against a clock that moves by itself, so no real time passes and the coarse sleeps
 * can be told from the final spin. The clock is the shared state: DelayMs moves it through Now and
 * SleepFor, and the tests compare its time and its recorded sleeps afterwards.
 */
#include "touchpad_updater/delay.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet::testing {
namespace {

// A clock that moves 7 us at every reading and records the sleeps.
class TickingClock : public platform::Clock {
public:
    platform::Duration Now() override { return t += platform::Duration(7); }
    void SleepFor(platform::Duration d) override {
        sleeps.push_back(d);
        t += d;
    }
    platform::Duration t{1000};
    std::vector<platform::Duration> sleeps;
};

TEST(DelayMs, SleepsToTheMarginThenSpinsToTheDeadline) {
    for (int ms : {1, 5, 6, 30, 120}) {
        TickingClock clock;
        const auto start = clock.t;
        DelayMs(ms, clock, platform::Duration(300));
        const auto waited = clock.t - start;
        EXPECT_GE(waited, platform::Ms(ms)) << ms;
        EXPECT_LE(waited, platform::Ms(ms) + platform::Duration(30)) << ms;
        // Sleeps cover all but the margin, in slices of at most 50 ms.
        platform::Duration slept{0};
        for (auto s : clock.sleeps) {
            EXPECT_LE(s, platform::Ms(50));
            slept += s;
        }
        // For 1 ms with a margin of 300 us the sleeps must add up to 680 to 710 us; the clock
        // readings on the way shift the sum a little.
        EXPECT_GE(slept, platform::Ms(ms) - platform::Duration(320)) << ms;
        EXPECT_LE(slept, platform::Ms(ms) - platform::Duration(290)) << ms;
    }
}

TEST(DelayMs, NothingOrStopReturnsAtOnce) {
    TickingClock clock;
    DelayMs(0, clock, platform::Duration(300));
    DelayMs(-4, clock, platform::Duration(300));
    std::atomic<bool> stop{true};
    DelayMs(1000, clock, platform::Duration(300), &stop);
    EXPECT_TRUE(clock.sleeps.empty());
    // From 1000 us, staying below 1100 allows at most 14 clock readings over the three calls
    // together.
    EXPECT_LT(clock.t, platform::Duration(1100));
}

}  // namespace
}  // namespace quillet::testing
