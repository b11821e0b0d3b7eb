/*
 * Times bursts of simulated mice plugged in through the real kernel, first with the slot engine
 * handling the events and then with the kernel alone. Each round builds its own backend and host,
 * and ends by destroying the devices and waiting until their collections are gone, so that no
 * round counts the leftovers of the one before. The figures are gathered over all bursts and
 * printed as a table at the end.
 */
#include "tests/vm/burst_bench.h"

#include "bench/hotplug/burst_driver.h"
#include "sim/mouse/app_mouse.h"
#include "sim/mouse/isp_mouse.h"
#include "tests/vm/vm_support.h"

#include <cstdio>

namespace vmtest {

namespace {

// The kernel's own share: n ISP-mode mice created at once until all their
// collections are listed, no engine involved; a burst needs about three such
// rounds (application mode, its removal, ISP mode).
double KernelAloneMs(int mice) {
    auto backend = hid::CreateSystemBackend();
    auto host = MakeHost();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < mice; ++i) host->Plug(std::make_shared<sim::IspMouse>());
    // An ISP-mode mouse has two collections, so 4 mice are complete at 8.
    const auto want = static_cast<size_t>(2 * mice);
    std::chrono::steady_clock::time_point t1;
    WaitUntil([&] {
        // Taken before each listing, so the time leaves out the cost of the listing that finds
        // them all.
        t1 = std::chrono::steady_clock::now();
        return backend->ListCollectionsOf({{0x0603, 0x1020}}).size() == want;
    });
    host.reset();
    WaitUntil([&] { return CollectionsOf(*backend, 0x0603, 0x1020).empty(); });
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int RunBurstBench(const std::vector<int>& sizes) {
    std::printf(
        "Hot-plug bursts against the kernel: n application-mode mice created at once as uhid\n"
        "devices; each is sent the enter-ISP request, leaves and comes back in ISP mode; the\n"
        "real slot engine handles every event of the \"kernel\" monitor source\n");
    std::vector<hotplug::BurstFigures> runs;
    int status = 0;
    // A first burst of one mouse warms the kernel and the program up; its
    // figures are left out.
    std::vector<int> bursts = {0};
    // 0 marks the warm-up and stands for one mouse; a 0 in `sizes` would be treated the same way
    // and print no figures.
    bursts.insert(bursts.end(), sizes.begin(), sizes.end());
    for (int burst : bursts) {
        const bool warmUp = burst == 0;
        const int mice = warmUp ? 1 : burst;
        auto backend = hid::CreateSystemBackend();
        hotplug::BurstSetup setup;
        setup.backend = backend;
        setup.monitor = backend->CreateMonitor("kernel");
        if (!setup.monitor) {
            std::printf("no hot-plug monitor\n");
            return 1;
        }
        auto host = MakeHost();
        setup.mice = mice;
        setup.limit = std::chrono::seconds(300);
        setup.plugAll = [&host, mice] {
            for (int i = 0; i < mice; ++i) host->Plug(std::make_shared<sim::AppMouse>());
        };
        runs.push_back(hotplug::RunBurst(setup));
        // An unsettled burst, the warm-up included, turns the return value to 1, but the remaining
        // bursts still run.
        if (!runs.back().settled) status = 1;
        if (warmUp) {
            runs.pop_back();
        } else {
            std::printf("  %d mice: bound after %.1f ms, every event handled after %.1f ms%s\n", mice,
                        runs.back().firstPlugToLastBoundMs, runs.back().firstPlugToSettledMs,
                        runs.back().settled ? "" : " (not settled)");
            std::fflush(stdout);
        }
        host.reset();  // destroys the devices
        // Both ids are checked, because a mouse that did not finish the switch may leave in either
        // mode.
        WaitUntil([&] {
            return CollectionsOf(*backend, 0x0603, 0x1020).empty() && CollectionsOf(*backend, 0x0603, 0xA014).empty();
        });
    }
    hotplug::PrintFigures(stdout, runs);
    std::printf("\nThe kernel alone: ISP-mode mice created at once, until all are listed\n");
    for (int mice : sizes) std::printf("  %5d mice: %8.1f ms\n", mice, KernelAloneMs(mice));
    std::fflush(stdout);
    return status;
}

}  // namespace vmtest
