// Quillet's pauses in real time: one whole transfer on the simulated
// touchpad with the default settings, then many DelayMs pauses of each
// length the protocol uses and one transfer's pauses, on a thread set up like
// the worker: idle, then beside busy loops the benchmark starts itself, with
// the real-time class asked for and without it. Prints figures, and with
// several runs their spread; never fails a build.
//
//   quillet_bench [pauses per length, default 200] [--runs N, default 1]
//                 [--busy-loops N, default 2; 0 leaves the loaded tables out]
#include "bench/load/busy_load.h"
#include "bench/quillet/cpu_time.h"
#include "bench/quillet/pause_table.h"
#include "platform/paths.h"
#include "sim/bus/sim_bus.h"
#include "sim/touchpad/touchpad_model.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/hidfind.h"
#include "touchpad_updater/page_program.h"
#include "touchpad_updater/quillet.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts the wire time the bus spends, to tell it from the pauses.
class CountingLatency {
public:
    sim::LatencyModel Model() {
        auto usb = sim::UsbFullSpeedLatency();
        return [this, usb](sim::Exchange::Op op, size_t len) {
            const auto d = usb(op, len);
            total_ += d.count();
            return d;
        };
    }
    double Seconds() const { return static_cast<double>(total_.load()) / 1e6; }

private:
    std::atomic<int64_t> total_{0};
};

// The goals for the 99th percentile of a pause's lateness.
constexpr double kP99GoalRealTimeUs = 500;
constexpr double kP99GoalFairUs = 2000;

struct Options {
    int perLength = 200;
    int runs = 1;
    int busyLoops = bench_load::kDefaultBusyLoops;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], bench_load::kBusyLoopsOption) == 0 && hasValue) {
            o.busyLoops = std::max(0, std::atoi(argv[++i]));
        } else if (argv[i][0] != '-' && std::atoi(argv[i]) > 0) {
            o.perLength = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: quillet_bench [pauses per length] [--runs N] [%s N]\n",
                         bench_load::kBusyLoopsOption);
            return false;
        }
    }
    return true;
}

// What this process may ask for: the real-time class needs RLIMIT_RTPRIO
// above 0 or the capability (root has it).
void PrintPrivileges() {
#ifndef _WIN32
    const auto text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v); };
    rlimit prio{}, rttime{};
    getrlimit(RLIMIT_RTPRIO, &prio);
    getrlimit(RLIMIT_RTTIME, &rttime);
    std::printf("RLIMIT_RTPRIO %s, RLIMIT_RTTIME %s us (soft), user id %d\n", text(prio.rlim_cur).c_str(),
                text(rttime.rlim_cur).c_str(), static_cast<int>(geteuid()));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    const int perLength = options.perLength;
    PrintPrivileges();

    // A program folder with the firmware and no config.ini: every default.
    const auto home = std::filesystem::temp_directory_path() / ("quillet_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    {
        std::ofstream dump(home / "bench.dump", std::ios::binary);
        for (int i = 0; i < quillet::kImageSize; ++i) dump.put(static_cast<char>(i * 31 + 7));
    }
    platform::SetExecutablePathForTesting((home / "Quillet").string());
    quillet::Quillet updater;
    quillet::LoadConfig(updater);
    const quillet::PauseClock clock = quillet::RealPauseClock();
    CountingLatency wire;
    auto bus = std::make_shared<sim::SimBus>(clock.clock, wire.Model());
    const auto vid = updater.context.vid, pid = updater.context.pid;
    bus->Plug(std::make_shared<sim::TouchpadModel>(vid, pid));
    if (!quillet::FindDevice(updater, *bus)) {
        std::fprintf(stderr, "touchpad not found\n");
        return 1;
    }
    std::shared_ptr<hid::Device> hDevice, hData;
    updater.context.GetHandles(hDevice, hData);

    const int ms = updater.context.reportDelayMs;
    // The touchpad's own pauses (touchpad_wire.h) and MS after each data report.
    const double pauses = (quillet::kInitBurnWaitMs +
                           quillet::kPageCount * (quillet::kStartBurnWaitMs + quillet::kReportsPerPage * ms +
                                                  quillet::kPageSentWaitMs + quillet::kChecksumWaitMs) +
                           quillet::kImageSentWaitMs + quillet::kEndBurnWaitMs) /
                          1000.0;
    std::printf("Transfer: %d pages x %d reports, MS=%d, RetryCnt=%d, USB full-speed wire time on the bus\n",
                quillet::kPageCount, quillet::kReportsPerPage, ms, updater.context.retryCnt);
    const double cpu0 = quillet_bench::ProcessCpuSeconds();
    const auto t0 = Steady::now();
    const bool passed =
        quillet::BurnFirmware(updater, hDevice.get(), hData.get(), updater.context.dumpFilePath, nullptr, clock)
            .Passed();
    const double wall = Seconds(Steady::now() - t0);
    const double cpu = quillet_bench::ProcessCpuSeconds() - cpu0;
    std::printf("  result %d\n", passed ? 1 : 0);
    std::printf("  wall time           %8.3f s\n", wall);
    std::printf("  sum of the pauses   %8.3f s\n", pauses);
    std::printf("  simulated wire time %8.3f s\n", wire.Seconds());
    std::printf("  beyond both         %8.3f s (%.2f%% of the pauses)\n", wall - pauses - wire.Seconds(),
                100.0 * (wall - pauses - wire.Seconds()) / pauses);
    std::printf("  CPU time            %8.3f s = %.1f%% of the wall time (goal < 10%%)\n", cpu, 100.0 * cpu / wall);

    // The pauses on a thread set up as the worker sets itself up, idle and
    // beside busy loops competing for the cores.
    const auto pause = [&clock](int length) { quillet::DelayMs(length, clock); };
    const std::string loops = bench_load::BusyLoopsText(options.busyLoops);
    std::vector<quillet_bench::PauseTable> idle, realTime, fair;
    for (int run = 1; run <= options.runs; ++run) {
        if (options.runs > 1) std::printf("\n==== run %d of %d\n", run, options.runs);
        idle.push_back(quillet_bench::MeasurePauseTable("DelayMs, idle", {}, perLength, ms, pause));
        quillet_bench::PrintPauseTable(idle.back(), 0);
        if (options.busyLoops == 0) continue;
        bench_load::BusyLoad load(options.busyLoops);
        realTime.push_back(quillet_bench::MeasurePauseTable("DelayMs, " + loops + ", real-time class asked for", {},
                                                            perLength, ms, pause));
        quillet_bench::PrintPauseTable(realTime.back(), realTime.back().got.realTime ? kP99GoalRealTimeUs : 0);
        fair.push_back(
            quillet_bench::MeasurePauseTable("DelayMs, " + loops + ", no real-time class (as when not allowed)",
                                             {true, false, true}, perLength, ms, pause));
        quillet_bench::PrintPauseTable(fair.back(), kP99GoalFairUs);
    }
    if (options.runs > 1) {
        quillet_bench::PrintSpread(idle, 0);
        if (!realTime.empty())
            quillet_bench::PrintSpread(realTime, realTime.front().got.realTime ? kP99GoalRealTimeUs : 0);
        quillet_bench::PrintSpread(fair, kP99GoalFairUs);
    }
    if (!realTime.empty() && !realTime.front().got.realTime)
        std::printf(
            "\nThe real-time class was not granted to this user (RLIMIT_RTPRIO above; see\n"
            "docs/INSTALL.md, \"Punctual waits\", for the package's opt-in).\n");
    hDevice.reset();
    hData.reset();
    updater.context.Reset();
    std::filesystem::remove_all(home);
    return passed ? 0 : 1;
}
