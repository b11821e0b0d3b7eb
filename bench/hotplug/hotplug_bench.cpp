// Hot-plug bursts on the simulated bus: 1, 4 and 16 application-mode mice
// plugged at once next to a keyboard, the real slot engine playing the
// window. Each open of a collection can be given a cost, to model what a
// platform pays to find the collection's node: nothing, a scan of every
// present node per open (what the Linux backend did with libudev), or a fixed
// direct lookup. Prints the figures of each; never fails a build.
//
//   hotplug_bench [scan base us] [scan us per interface] [direct us]
//   (defaults 300 40 30)
#include "bench/hotplug/burst_driver.h"
#include "sim/mouse/simulated_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A keyboard with a media and a vendor collection: present on every bench
// PC, opened by every enumeration that opens everything.
class Keyboard : public sim::DeviceModel {
public:
    uint16_t VendorId() const override { return 0x046D; }
    uint16_t ProductId() const override { return 0xC31C; }
    std::vector<sim::SimCollection> Collections() const override {
        return {{0x0001, 0x0006, 9, 2, 0}, {0x000C, 0x0001, 3, 0, 0}, {0xFF00, 0x0001, 0, 0, 8}};
    }
    bool OnSetFeature(int, const uint8_t*, size_t) override { return false; }
    bool OnGetFeature(int, uint8_t*, size_t) override { return false; }
};

struct OpenCost {
    const char* name;
    sim::OpenLatencyModel model;
};

}  // namespace

int main(int argc, char** argv) {
    const int64_t scanBase = argc > 1 ? std::atoll(argv[1]) : 300;
    const int64_t scanPer = argc > 2 ? std::atoll(argv[2]) : 40;
    const int64_t direct = argc > 3 ? std::atoll(argv[3]) : 30;
    const OpenCost costs[] = {
        {"no cost per open", nullptr},
        {"a scan per open (before)",
         [=](size_t present) { return platform::Duration(scanBase + scanPer * static_cast<int64_t>(present)); }},
        {"direct lookup per open", [=](size_t) { return platform::Duration(direct); }},
    };
    std::printf(
        "Hot-plug bursts on the simulated bus (USB full-speed report latency, real clock),\n"
        "a keyboard of 3 collections present; scan = %lld us + %lld us per present interface,\n"
        "direct = %lld us\n",
        static_cast<long long>(scanBase), static_cast<long long>(scanPer), static_cast<long long>(direct));
    int status = 0;
    for (const OpenCost& cost : costs) {
        std::printf("\n== %s\n", cost.name);
        std::vector<hotplug::BurstFigures> runs;
        // The first burst of one mouse warms up and is left out.
        for (int mice : {0, 1, 4, 16}) {
            sim::SimulatedBench bench;
            bench.Bus()->Plug(std::make_shared<Keyboard>());
            bench.Bus()->SetOpenLatency(cost.model);
            hotplug::BurstSetup setup;
            setup.backend = bench.Bus();
            setup.monitor = bench.Bus()->CreateMonitor();
            setup.mice = std::max(mice, 1);
            setup.plugAll = [&bench, &setup] { bench.PlugMany(setup.mice, true); };
            runs.push_back(hotplug::RunBurst(setup));
            if (!runs.back().settled) status = 1;
            if (mice == 0) runs.pop_back();
        }
        hotplug::PrintFigures(stdout, runs);
    }
    return status;
}
