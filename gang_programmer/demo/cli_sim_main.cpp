// rv31k508-mp-tool-sim: the command-line front end on simulated mice (real
// time, USB latency), for trying fixtures and scripts without hardware.
//   rv31k508-mp-tool-sim [--isp N] [--app N] <rv31k508-mp-tool arguments>
// plugs N mice in ISP mode and N in application mode before it starts.
#include "gang_programmer/cli/cli.h"
#include "sim/mouse/simulated_bench.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace {
std::atomic<bool> interrupted{false};
extern "C" void OnSignal(int) { interrupted = true; }

// A count option's value: 0..16, or -1 when it is not one.
int Count(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && n >= 0 && n <= 16 ? static_cast<int>(n) : -1;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int isp = 2, app = 1;
    while (args.size() >= 2 && (args[0] == "--isp" || args[0] == "--app")) {
        const int n = Count(args[1]);
        if (n < 0) {
            std::cerr << "rv31k508-mp-tool-sim: " << args[0] << " needs a count from 0 to 16\n";
            return gang::CliBadInput;
        }
        (args[0] == "--isp" ? isp : app) = n;
        args.erase(args.begin(), args.begin() + 2);
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto bench = std::make_shared<sim::SimulatedBench>(platform::RealClock(), sim::UsbFullSpeedLatency());
    if (isp) bench->plugMany(isp, false, 8);
    if (app) bench->plugMany(app, true, 8);
    gang::CliEnvironment env;
    env.hid = bench->bus();
    env.clock = platform::RealClock();
    env.out = &std::cout;
    env.err = &std::cerr;
    env.interrupted = &interrupted;
    return gang::RunProgrammerCli(args, env);
}
