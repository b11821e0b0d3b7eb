// Hot-plug bursts on the simulated bus: 1, 4 and 16 application-mode mice
// plugged at once next to a keyboard, the real slot engine playing the
// window. Each open of a collection can be given a cost, to model what a
// platform pays to find the collection's node: nothing, a scan of every
// present node per open (what the Linux backend did with libudev), or a fixed
// direct lookup. Prints the figures of each; never fails a build.
//
//   hotplug_bench [scan base us] [scan us per interface] [direct us] [--bursts N]
//   (defaults 300 40 30; 5 bursts of each size, the one with the median
//   settling time shown, with the longest busy stretch of them all)
#include "bench/hotplug/burst_driver.h"
#include "sim/mouse/simulated_bench.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    std::vector<int64_t> numbers;
    int bursts = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bursts") == 0 && i + 1 < argc) {
            bursts = std::max(1, std::atoi(argv[++i]));
        } else if (argv[i][0] != '-' || std::isdigit(static_cast<unsigned char>(argv[i][1]))) {
            numbers.push_back(std::atoll(argv[i]));
        } else {
            std::fprintf(stderr,
                         "usage: hotplug_bench [scan base us] [scan us per interface] [direct us] [--bursts N]\n");
            return 2;
        }
    }
    const int64_t scanBase = numbers.size() > 0 ? numbers[0] : 300;
    const int64_t scanPer = numbers.size() > 1 ? numbers[1] : 40;
    const int64_t direct = numbers.size() > 2 ? numbers[2] : 30;
    const OpenCost costs[] = {
        {"no cost per open", nullptr},
        {"a scan per open (before)",
         [=](size_t present) { return platform::Duration(scanBase + scanPer * static_cast<int64_t>(present)); }},
        {"direct lookup per open", [=](size_t) { return platform::Duration(direct); }},
    };
    std::printf(
        "Hot-plug bursts on the simulated bus (USB full-speed report latency, real clock),\n"
        "a keyboard of 3 collections present; scan = %lld us + %lld us per present interface,\n"
        "direct = %lld us; %d bursts of each size, the median shown\n",
        static_cast<long long>(scanBase), static_cast<long long>(scanPer), static_cast<long long>(direct), bursts);
    int status = 0;
    for (const OpenCost& cost : costs) {
        std::printf("\n== %s\n", cost.name);
        const auto burst = [&](int mice) {
            sim::SimulatedBench bench;
            bench.Bus()->Plug(std::make_shared<Keyboard>());
            bench.Bus()->SetOpenLatency(cost.model);
            hotplug::BurstSetup setup;
            setup.backend = bench.Bus();
            setup.monitor = bench.Bus()->CreateMonitor();
            setup.mice = mice;
            setup.plugAll = [&bench, &setup] { bench.PlugMany(setup.mice, true); };
            hotplug::BurstFigures f = hotplug::RunBurst(setup);
            if (!f.settled) status = 1;
            return f;
        };
        burst(1);  // warms up; left out
        std::vector<hotplug::BurstFigures> medians;
        for (int mice : {1, 4, 16}) {
            std::vector<hotplug::BurstFigures> series;
            series.reserve(static_cast<size_t>(bursts));
            for (int i = 0; i < bursts; ++i) series.push_back(burst(mice));
            medians.push_back(hotplug::MedianBurst(series));
        }
        hotplug::PrintFigures(stdout, medians);
    }
    return status;
}
