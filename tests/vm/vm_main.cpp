// The test program that runs inside the VM, as root, against the real kernel.
// With --burst-bench[=1,4,16] it runs the hot-plug burst benchmark instead of
// the tests.
#include "sim/uhid/uhid_host.h"
#include "tests/vm/burst_bench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// "--burst-bench" alone: 1, 4 and 16 mice; "--burst-bench=1,4": those.
bool BurstSizes(int argc, char** argv, std::vector<int>& sizes) {
    constexpr const char kFlag[] = "--burst-bench";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0) continue;
        const char* list = argv[i] + sizeof kFlag - 1;
        if (*list == '\0') {
            sizes = {1, 4, 16};
            return true;
        }
        // Only the prefix was compared, so an argument such as "--burst-benchmark" gets this far
        // and is skipped.
        if (*list++ != '=') continue;
        while (*list) {
            char* end = nullptr;
            const long n = std::strtol(list, &end, 10);
            // An entry without digits or outside 1 to 16 ends the list, and those before it stay:
            // "=4,20,1" gives just 4.
            if (end == list || n < 1 || n > 16) break;
            sizes.push_back(static_cast<int>(n));
            list = *end == ',' ? end + 1 : end;
        }
        // With no usable size, as in "=0", the result is false and main runs the tests instead.
        return !sizes.empty();
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    // Read before InitGoogleTest, which takes its own flags out of argv.
    const bool bench = BurstSizes(argc, argv, sizes);
    testing::InitGoogleTest(&argc, argv);
    // Tests and benchmark both need uhid, so this comes before either. The exit code 2 differs
    // from the 0 or 1 of RUN_ALL_TESTS.
    if (!sim::UhidHost::Available()) {
        std::printf("VM tests: /dev/uhid cannot be opened (uhid module not loaded, or not root)\n");
        return 2;
    }
    if (bench) return vmtest::RunBurstBench(sizes);
    const int rc = RUN_ALL_TESTS();
    const auto* unit = testing::UnitTest::GetInstance();
    std::printf("VM test summary: %d tests, %d passed, %d failed, %d skipped, %lld ms\n", unit->test_to_run_count(),
                unit->successful_test_count(), unit->failed_test_count(), unit->skipped_test_count(),
                static_cast<long long>(unit->elapsed_time()));
    std::fflush(stdout);
    return rc;
}
