// rv31k508-mp-tool-sim on simulated mice in real time with USB latency.
#include "gang_programmer/demo/cli_sim.h"

#include <csignal>
#include <iostream>

namespace {
std::atomic<bool> interrupted{false};
extern "C" void OnSignal(int) { interrupted = true; }
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto bench = std::make_shared<sim::SimulatedBench>(platform::RealClock(), sim::UsbFullSpeedLatency());
    gang::CliEnvironment env;
    env.clock = platform::RealClock();
    env.out = &std::cout;
    env.err = &std::cerr;
    env.interrupted = &interrupted;
    return gang::RunProgrammerSimCli(std::vector<std::string>(argv + 1, argv + argc), *bench, env);
}
