// Seeded random operator sequences against the engine on the simulated bench
// (see harness/gang/operator_driver.h). A failing seed prints itself;
// OPERATOR_SEED=<n> replays that one seed alone, OPERATOR_STEPS=<n> changes
// the length.
#include "tests/support/gang/operator_seeds.h"

using namespace gangtest;
using namespace harness;

namespace {

void RunSeeds(bool realThreads, int seeds, int steps) {
    RunOperatorSeeds([](const OperatorRunOptions& o) { return RunOperatorSequence(o); }, realThreads, seeds, steps);
}

// Under ThreadSanitizer every step costs far more; fewer seeds keep the run
// in tens of seconds.
#if defined(__SANITIZE_THREAD__)
constexpr int kSteppedSeeds = 10;
#else
constexpr int kSteppedSeeds = 60;
#endif

}  // namespace

TEST(OperatorRuns, SteppedWorkersInVirtualTime) {
    RunSeeds(false, OperatorEnvInt("OPERATOR_SEEDS", kSteppedSeeds), 300);
}

TEST(OperatorRuns, RealThreadsWithShortWaits) { RunSeeds(true, OperatorEnvInt("OPERATOR_SEEDS", 4), 300); }
