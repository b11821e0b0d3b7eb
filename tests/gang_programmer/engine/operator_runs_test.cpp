// Seeded random operator sequences against the engine on the simulated bench
// (see tests/support/gang/operator_driver.h). A failing seed prints itself;
// OPERATOR_SEED=<n> replays that one seed alone, OPERATOR_STEPS=<n> changes
// the length.
#include "tests/support/gang/operator_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace gangtest;

namespace {

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void RunSeeds(bool realThreads, int seeds, int steps) {
    const char* only = std::getenv("OPERATOR_SEED");
    const uint64_t first = only && *only ? std::strtoull(only, nullptr, 10) : 1;
    if (only && *only) seeds = 1;
    steps = EnvInt("OPERATOR_STEPS", steps);
    std::vector<int> actions(static_cast<size_t>(OperatorActionCount()), 0);
    int runs = 0, totalSteps = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t seed = first; seed < first + static_cast<uint64_t>(seeds); ++seed) {
        const OperatorRunResult r = RunOperatorSequence({seed, steps, realThreads});
        runs += r.runs;
        totalSteps += r.steps;
        for (size_t a = 0; a < actions.size(); ++a) actions[a] += r.actionCounts[a];
        std::string all;
        for (const auto& v : r.violations) all += "\n  " + v;
        EXPECT_TRUE(r.violations.empty() && !r.deadlock)
            << "replay with OPERATOR_SEED=" << seed << " OPERATOR_STEPS=" << steps << all;
        if (r.deadlock) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d seeds from %llu, %d steps, %d runs in %.1f s\n", seeds, static_cast<unsigned long long>(first),
                totalSteps, runs, seconds);
    for (size_t a = 0; a < actions.size(); ++a) {
        std::printf("  %-16s %d\n", OperatorActionName(static_cast<int>(a)), actions[a]);
        if (seeds > 1) {
            EXPECT_GT(actions[a], 0) << OperatorActionName(static_cast<int>(a));
        }
    }
    EXPECT_GT(runs, 0);
}

// Under ThreadSanitizer every step costs far more; fewer seeds keep the run
// in tens of seconds.
#if defined(__SANITIZE_THREAD__)
constexpr int kSteppedSeeds = 10;
#else
constexpr int kSteppedSeeds = 60;
#endif

}  // namespace

TEST(OperatorRuns, SteppedWorkersInVirtualTime) { RunSeeds(false, EnvInt("OPERATOR_SEEDS", kSteppedSeeds), 300); }

TEST(OperatorRuns, RealThreadsWithShortWaits) { RunSeeds(true, EnvInt("OPERATOR_SEEDS", 4), 300); }
