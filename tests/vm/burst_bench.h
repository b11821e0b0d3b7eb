// The hot-plug burst benchmark against the real kernel: n application-mode
// mice plugged at once, the real slot engine playing the window. Prints
// figures; run by vm_tests --burst-bench (scripts/vm/run_vm_tests.sh with
// VM_BENCH set).
#pragma once

#include <vector>

namespace vmtest {

// Runs one burst per entry of `sizes` (mice per burst) and prints the
// figures. Returns 0, or 1 when a burst did not settle.
int RunBurstBench(const std::vector<int>& sizes);

}  // namespace vmtest
