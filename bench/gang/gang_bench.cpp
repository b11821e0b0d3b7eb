// Runs the real slot engine on simulated mice with USB full-speed latency and
// the real clock, and prints:
//   - wall time of one run on 1 slot and on 16 slots at once, and the ratio;
//   - host time of a run beyond the device's own (wire) time and the fixed
//     waits of the sequence;
//   - the longest time any thread held the slot lock during the runs.
// Usage: gang_bench [rounds]   (default 3; the best round is reported)
#include "gang_programmer/engine/slot_engine.h"
#include "sim/mouse/simulated_bench.h"
#include "harness/gang/done_port.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

struct Round {
    double wallMs = 0;
    double wireMs = 0;  // the device's own time of one slot's run
    double longestLockUs = 0;
    int passed = 0;
};

constexpr double kFixedWaitsMs = 2000 + 100 + 200 + 100 + 10;

Round RunRound(int slots, const std::string& hexPath) {
    auto clock = platform::RealClock();
    sim::SimulatedBench bench(clock, sim::UsbFullSpeedLatency());
    harness::DonePort port;
    const gang::Catalogue catalogue;
    gang::SlotView view(catalogue, port);  // the window's side: the indicators' texts
    gang::ProductionSettings settings;
    settings.firmwarePath = hexPath;
    gang::SlotEngine engine(bench.Bus(), clock, view, settings);
    view.Attach(engine.Table());
    engine.SeedSerials(1);
    engine.CreateSlotWorkers();
    const auto ids = bench.PlugMany(slots, false);
    engine.InitialEnumeration();
    engine.BindArrivedDevices();
    for (auto id : ids) bench.Bus()->ClearRecord(id);

    engine.Table().slotLock.ResetLongestHold();
    engine.Table().slotLock.SetMeasuring(true);
    const auto start = std::chrono::steady_clock::now();
    engine.StartAll();
    port.WaitDone(1);
    const auto end = std::chrono::steady_clock::now();
    engine.Table().slotLock.SetMeasuring(false);

    Round r;
    r.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    r.longestLockUs = std::chrono::duration<double, std::micro>(engine.Table().slotLock.LongestHold()).count();
    r.passed = engine.Counters().successCount;
    const auto latency = sim::UsbFullSpeedLatency();
    for (const auto& e : bench.Bus()->Record(ids[0]))
        r.wireMs +=
            std::chrono::duration<double, std::milli>(latency(e.op, e.data.empty() ? 6 : e.data.size())).count();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto dir = std::filesystem::temp_directory_path() / ("gang_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string hexPath = (dir / "fw.hex").string();
    {
        // The largest image: 7 blocks out and 7 back.
        std::FILE* f = std::fopen((dir / "fw.bin").string().c_str(), "wb");
        for (long i = 0; i < gang::kMaxImageLength; ++i) std::fputc(static_cast<int>((i * 7 + 3) & 0xFF), f);
        std::fclose(f);
    }

    Round best1, best16;
    best1.wallMs = best16.wallMs = 1e18;
    double longestLockUs = 0;
    for (int i = 0; i < rounds; ++i) {
        const Round one = RunRound(1, hexPath);
        const Round sixteen = RunRound(16, hexPath);
        if (one.passed != 1 || sixteen.passed != 16) {
            std::fprintf(stderr, "round %d: runs failed (%d/1, %d/16)\n", i + 1, one.passed, sixteen.passed);
            return 1;
        }
        std::printf("round %d: 1 slot %.1f ms, 16 slots %.1f ms\n", i + 1, one.wallMs, sixteen.wallMs);
        if (one.wallMs < best1.wallMs) best1 = one;
        if (sixteen.wallMs < best16.wallMs) best16 = sixteen;
        longestLockUs = std::max({longestLockUs, one.longestLockUs, sixteen.longestLockUs});
    }
    std::filesystem::remove_all(dir);

    std::printf("image %ld bytes, USB full-speed latency (1 ms per 64 bytes), real clock, best of %d\n",
                gang::kMaxImageLength, rounds);
    std::printf("wall time, 1 slot:                 %8.1f ms\n", best1.wallMs);
    std::printf("wall time, 16 slots at once:       %8.1f ms\n", best16.wallMs);
    std::printf("ratio 16/1:                        %8.3f  (goal <= 1.05)\n", best16.wallMs / best1.wallMs);
    std::printf("device wire time of one run:       %8.1f ms\n", best1.wireMs);
    std::printf("fixed waits of one run:            %8.1f ms\n", kFixedWaitsMs);
    std::printf("host time beyond both, 1 slot:     %8.1f ms\n", best1.wallMs - best1.wireMs - kFixedWaitsMs);
    std::printf("host time beyond both, 16 slots:   %8.1f ms\n", best16.wallMs - best16.wireMs - kFixedWaitsMs);
    std::printf("longest slot-lock hold (any run):  %8.1f us\n", longestLockUs);
    return 0;
}
