// Quillet's pauses in real time: one whole transfer on the simulated
// touchpad with the default settings, then many DelayMs pauses of each
// length the protocol uses and one transfer's pauses, on a thread set up like
// the worker, idle and with two busy loops competing for the cores. Prints
// figures; never fails a build.
//
//   quillet_bench [pauses per length, default 200]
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
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

}  // namespace

int main(int argc, char** argv) {
    const int perLength = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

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
    // with two busy loops competing for the cores.
    const auto pause = [&clock](int length) { quillet::DelayMs(length, clock); };
    quillet_bench::PrintPauseTable("DelayMs, idle", {}, perLength, ms, pause);
    {
        quillet_bench::BusyLoad load(2);
        quillet_bench::PrintPauseTable("DelayMs, two busy loops, real-time class asked for", {}, perLength, ms, pause);
        quillet_bench::PrintPauseTable("DelayMs, two busy loops, no real-time class (as when not allowed)",
                                       {true, false, true}, perLength, ms, pause);
    }
    hDevice.reset();
    hData.reset();
    updater.context.Reset();
    std::filesystem::remove_all(home);
    return passed ? 0 : 1;
}
