// The test program that runs inside the VM, as root, against the real kernel.
#include "sim/uhid/uhid_host.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!sim::UhidHost::Available()) {
        std::printf("VM tests: /dev/uhid cannot be opened (uhid module not loaded, or not root)\n");
        return 2;
    }
    const int rc = RUN_ALL_TESTS();
    const auto* unit = testing::UnitTest::GetInstance();
    std::printf("VM test summary: %d tests, %d passed, %d failed, %d skipped, %lld ms\n",
                unit->test_to_run_count(), unit->successful_test_count(), unit->failed_test_count(),
                unit->skipped_test_count(), static_cast<long long>(unit->elapsed_time()));
    std::fflush(stdout);
    return rc;
}
