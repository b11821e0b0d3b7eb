// Soak: random operator sequences until at least --runs slot runs were
// started; prints runs, invariant violations and deadlocks.
//   operator_soak [--runs N] [--steps N] [--seed N] [--threads]
// --threads: real worker threads with real waits divided by 1000 (build with
// the tsan preset to run it under ThreadSanitizer).
#include "harness/gang/operator_driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    long wantRuns = 10000;
    int steps = 400;
    uint64_t seed = 1;
    bool threads = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--runs") && more)
            wantRuns = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--steps") && more)
            steps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && more)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--threads"))
            threads = true;
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--steps N] [--seed N] [--threads]\n", argv[0]);
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    long runs = 0, sequences = 0, violations = 0, deadlocks = 0, totalSteps = 0, passed = 0, failed = 0, stopped = 0;
    double virtualSeconds = 0;
    for (; runs < wantRuns; ++seed, ++sequences) {
        const harness::OperatorRunResult r = harness::RunOperatorSequence({seed, steps, threads});
        runs += r.runs;
        totalSteps += r.steps;
        passed += r.successes;
        failed += r.failures;
        stopped += r.stops;
        virtualSeconds += r.virtualSeconds;
        violations += static_cast<long>(r.violations.size());
        deadlocks += r.deadlock ? 1 : 0;
        for (const auto& v : r.violations)
            std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), v.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "mode %s: %ld sequences, %ld steps, %ld runs (%ld passed, %ld failed, %ld stopped), "
        "%.0f s virtual, %.1f s wall\n",
        threads ? "real threads" : "stepped", sequences, totalSteps, runs, passed, failed, stopped, virtualSeconds,
        seconds);
    std::printf("runs %ld  violations %ld  deadlocks %ld\n", runs, violations, deadlocks);
    return violations || deadlocks ? 1 : 0;
}
