// Runs the real slot engine on simulated mice with USB full-speed latency and
// the real clock, quiet and then beside busy loops it starts itself, and
// prints for each:
//   - wall time of one run on 1 slot and on 16 slots at once, and the ratio;
//   - host time of a run beyond the device's own (wire) time and the fixed
//     waits of the sequence;
//   - what the scheduler did to the slot workers (real-time class or not,
//     their wait for a core during a run);
//   - the longest time any thread held the slot lock during the runs, and
//     where it was held.
// Usage: gang_bench [rounds] [--busy-loops N]
//   rounds: default 3, the best round is reported; --busy-loops: default 2,
//   0 leaves the loaded comparison out.
#include "bench/load/busy_load.h"
#include "bench/load/thread_sched.h"
#include "gang_programmer/engine/slot_engine.h"
#include "sim/mouse/simulated_bench.h"
#include "harness/gang/done_port.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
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
    std::string longestLockSite;
    int passed = 0;
    // The slot workers during their runs, per worker: what the scheduler did.
    bench_load::ThreadSched workers;  // known, realTime: all of them
    double runQueueMsPerWorker = 0;
    double preemptionsPerWorker = 0;
};

// Notes when the last worker posted the "runs done" message: the runs end
// there, however late the waiting thread wakes up to it.
class DoneTimePort : public harness::DonePort {
public:
    void PostBurnDone(bool someReady) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            doneAt_ = std::chrono::steady_clock::now();
        }
        harness::DonePort::PostBurnDone(someReady);
    }
    std::chrono::steady_clock::time_point DoneAt() {
        std::lock_guard<std::mutex> lock(mutex_);
        return doneAt_;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point doneAt_;
};

// Each worker's thread and scheduler totals as its run began.
struct WorkerStart {
    std::mutex mutex;
    std::map<int, std::pair<int, bench_load::ThreadSched>> bySlot;  // slot -> thread id, totals
};

constexpr double kFixedWaitsMs = 2000 + 100 + 200 + 100 + 10;

Round RunRound(int slots, const std::string& hexPath) {
    auto clock = platform::RealClock();
    sim::SimulatedBench bench(clock, sim::UsbFullSpeedLatency());
    DoneTimePort port;
    const gang::Catalogue catalogue;
    gang::SlotView view(catalogue, port);  // the window's side: the indicators' texts
    gang::ProductionSettings settings;
    settings.firmwarePath = hexPath;
    WorkerStart started;
    gang::EngineOptions options;
    options.workerWoken = [&started](int slot) {
        const int id = bench_load::CurrentThreadId();
        const bench_load::ThreadSched now = bench_load::ReadThreadSched();
        std::lock_guard<std::mutex> lock(started.mutex);
        started.bySlot[slot] = {id, now};
    };
    gang::SlotEngine engine(bench.Bus(), clock, view, settings, std::move(options));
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
    const auto end = port.DoneAt();
    engine.Table().slotLock.SetMeasuring(false);

    Round r;
    r.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    r.longestLockUs = std::chrono::duration<double, std::micro>(engine.Table().slotLock.LongestHold()).count();
    r.longestLockSite = engine.Table().slotLock.LongestHoldSite();
    r.passed = engine.Counters().successCount;
    {
        std::lock_guard<std::mutex> lock(started.mutex);
        r.workers.known = r.workers.realTime = !started.bySlot.empty();
        for (const auto& [slot, began] : started.bySlot) {
            const bench_load::ThreadSched now = bench_load::ReadThreadSched(began.first);
            r.workers.known = r.workers.known && began.second.known && now.known;
            r.workers.realTime = r.workers.realTime && now.realTime;
            r.runQueueMsPerWorker += static_cast<double>(now.runQueueWaitNs - began.second.runQueueWaitNs) / 1e6;
            r.preemptionsPerWorker += static_cast<double>(now.involuntarySwitches - began.second.involuntarySwitches);
        }
        if (!started.bySlot.empty()) {
            r.runQueueMsPerWorker /= static_cast<double>(started.bySlot.size());
            r.preemptionsPerWorker /= static_cast<double>(started.bySlot.size());
        }
    }
    const auto latency = sim::UsbFullSpeedLatency();
    for (const auto& e : bench.Bus()->Record(ids[0]))
        r.wireMs +=
            std::chrono::duration<double, std::milli>(latency(e.op, e.data.empty() ? 6 : e.data.size())).count();
    return r;
}

// The goals: 16 slots take no longer than this many times 1 slot, and a
// run's host time beyond the device's and the waits stays below this share.
constexpr double kRatioGoal = 1.02;
constexpr double kHostShareGoalPercent = 0.5;

// Rounds of 1 slot and 16 slots; prints each round and the best figures.
// Returns false when a run failed.
bool Compare(const std::string& title, int rounds, const std::string& hexPath) {
    std::printf("\n== %s\n", title.c_str());
    Round best1, best16;
    best1.wallMs = best16.wallMs = 1e18;
    Round longestLock;
    for (int i = 0; i < rounds; ++i) {
        const Round one = RunRound(1, hexPath);
        const Round sixteen = RunRound(16, hexPath);
        if (one.passed != 1 || sixteen.passed != 16) {
            std::fprintf(stderr, "round %d: runs failed (%d/1, %d/16)\n", i + 1, one.passed, sixteen.passed);
            return false;
        }
        std::printf("round %d: 1 slot %.1f ms, 16 slots %.1f ms\n", i + 1, one.wallMs, sixteen.wallMs);
        if (one.wallMs < best1.wallMs) best1 = one;
        if (sixteen.wallMs < best16.wallMs) best16 = sixteen;
        for (const Round* r : {&one, &sixteen})
            if (r->longestLockUs > longestLock.longestLockUs) longestLock = *r;
    }
    const double host1 = best1.wallMs - best1.wireMs - kFixedWaitsMs;
    const double host16 = best16.wallMs - best16.wireMs - kFixedWaitsMs;
    std::printf("image %ld bytes, USB full-speed latency (1 ms per 64 bytes), real clock, best of %d\n",
                gang::kMaxImageLength, rounds);
    std::printf("wall time, 1 slot:                 %8.1f ms\n", best1.wallMs);
    std::printf("wall time, 16 slots at once:       %8.1f ms\n", best16.wallMs);
    std::printf("ratio 16/1:                        %8.3f  (goal <= %.2f)\n", best16.wallMs / best1.wallMs, kRatioGoal);
    std::printf("device wire time of one run:       %8.1f ms\n", best1.wireMs);
    std::printf("fixed waits of one run:            %8.1f ms\n", kFixedWaitsMs);
    std::printf("host time beyond both, 1 slot:     %8.1f ms = %.2f%% of the run (goal < %.1f%%)\n", host1,
                100.0 * host1 / best1.wallMs, kHostShareGoalPercent);
    std::printf("host time beyond both, 16 slots:   %8.1f ms = %.2f%% of the run (goal < %.1f%%)\n", host16,
                100.0 * host16 / best16.wallMs, kHostShareGoalPercent);
    if (best1.workers.known && best16.workers.known) {
        std::printf("slot workers in the real-time class: %s\n", best16.workers.realTime ? "yes" : "no");
        std::printf("a worker's wait for a core, 1 slot: %8.1f ms a run, preempted %.0f times\n",
                    best1.runQueueMsPerWorker, best1.preemptionsPerWorker);
        std::printf("a worker's wait for a core, 16:     %8.1f ms a run, preempted %.0f times\n",
                    best16.runQueueMsPerWorker, best16.preemptionsPerWorker);
    }
    std::printf("longest slot-lock hold (any run):  %8.1f us\n", longestLock.longestLockUs);
    std::printf("  held in: %s\n", longestLock.longestLockSite.empty() ? "(not known on this platform)"
                                                                       : longestLock.longestLockSite.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int busyLoops = bench_load::kDefaultBusyLoops;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], bench_load::kBusyLoopsOption) == 0 && i + 1 < argc) {
            busyLoops = std::max(0, std::atoi(argv[++i]));
        } else if (argv[i][0] != '-' && std::atoi(argv[i]) > 0) {
            rounds = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: gang_bench [rounds] [%s N]\n", bench_load::kBusyLoopsOption);
            return 2;
        }
    }
    const auto dir = std::filesystem::temp_directory_path() / ("gang_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string hexPath = (dir / "fw.hex").string();
    {
        // The largest image: 7 blocks out and 7 back.
        std::FILE* f = std::fopen((dir / "fw.bin").string().c_str(), "wb");
        for (long i = 0; i < gang::kMaxImageLength; ++i) std::fputc(static_cast<int>((i * 7 + 3) & 0xFF), f);
        std::fclose(f);
    }

    bool ok = Compare("quiet", rounds, hexPath);
    if (ok && busyLoops > 0) {
        const bench_load::BusyLoad load(busyLoops);
        ok = Compare(bench_load::BusyLoopsText(busyLoops) + " beside it", rounds, hexPath);
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
