// Plays a range of seeds with the operator driver as one GoogleTest check.
// A failing seed prints itself; OPERATOR_SEED=<n> replays that one seed
// alone, OPERATOR_STEPS=<n> changes the length, OPERATOR_SEEDS=<n> the count.
#pragma once

#include "harness/gang/operator_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace gangtest {

// Unset and empty variables both give the fallback; text that is not a number reads as 0 through
// atoi.
inline int OperatorEnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// `inWindow`: the actions a window run never plays are not expected.
inline void RunOperatorSeeds(const std::function<harness::OperatorRunResult(const harness::OperatorRunOptions&)>& play,
                             bool realThreads, int seeds, int steps, bool inWindow = false) {
    const char* only = std::getenv("OPERATOR_SEED");
    // Without a chosen seed the range starts at 1, so 3 seeds play 1, 2 and 3.
    const uint64_t first = only && *only ? std::strtoull(only, nullptr, 10) : 1;
    // A replay of one seed also switches off the coverage checks further down, which need more
    // than one seed.
    if (only && *only) seeds = 1;
    steps = OperatorEnvInt("OPERATOR_STEPS", steps);
    std::vector<int> actions(static_cast<size_t>(harness::OperatorActionCount()), 0);
    int runs = 0, totalSteps = 0, windowEnds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t seed = first; seed < first + static_cast<uint64_t>(seeds); ++seed) {
        const harness::OperatorRunResult r = play({seed, steps, realThreads});
        runs += r.runs;
        totalSteps += r.steps;
        windowEnds += r.windowEnds;
        for (size_t a = 0; a < actions.size(); ++a) actions[a] += r.actionCounts[a];
        std::string all;
        for (const auto& v : r.violations) all += "\n  " + v;
        // An EXPECT, so a seed with violations is reported and the later seeds still play.
        EXPECT_TRUE(r.violations.empty() && !r.deadlock)
            << "replay with OPERATOR_SEED=" << seed << " OPERATOR_STEPS=" << steps << all;
        // A deadlock ends the range here, and the totals below then cover only the seeds played so
        // far.
        if (r.deadlock) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d seeds from %llu, %d steps, %d runs in %.1f s\n", seeds, static_cast<unsigned long long>(first),
                totalSteps, runs, seconds);
    for (size_t a = 0; a < actions.size(); ++a) {
        const int action = static_cast<int>(a);
        std::printf("  %-16s %d\n", harness::OperatorActionName(action), actions[a]);
        // A single seed may by chance leave an action out, so coverage is asked only of a range of
        // seeds.
        if (seeds > 1 && (!inWindow || harness::OperatorActionInWindow(action))) {
            EXPECT_GT(actions[a], 0) << harness::OperatorActionName(action);
        }
    }
    if (inWindow) {
        std::printf("  window ended     %d (shown again)\n", windowEnds);
        if (seeds > 1) {
            EXPECT_GT(windowEnds, 0);
        }
    }
    // Guards against an empty pass: with a count of 0 the loop plays nothing, no seed can fail,
    // and this check does.
    EXPECT_GT(runs, 0);
}

}  // namespace gangtest
