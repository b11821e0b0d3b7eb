// Seeded random operator sequences against the production main window,
// offscreen, in virtual time (see harness/gang/operator_driver.h): the
// operator clicks, double-clicks, presses Esc and closes the real window,
// answers its settings dialog, and mice come and go through its hot-plug
// path. A failing seed prints its replay line.
#include "tests/support/gang/main_window_operator.h"
#include "tests/support/gang/operator_seeds.h"

namespace {

using namespace gangtest;
using namespace harness;

TEST(OperatorWindowRuns, RealMainWindowInVirtualTime) {
    RunOperatorSeeds([](const OperatorRunOptions& o) { return RunOperatorSequence(o, MainWindowOperator()); }, false,
                     OperatorEnvInt("OPERATOR_SEEDS", 16), 300, true);
}

}  // namespace
