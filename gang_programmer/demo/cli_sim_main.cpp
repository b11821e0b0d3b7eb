// rv31k508-mp-tool-sim on simulated mice in real time with USB latency.
#include "gang_programmer/cli/process_environment.h"
#include "gang_programmer/demo/cli_sim.h"

int main(int argc, char** argv) {
    gang::CliEnvironment env = gang::ProcessCliEnvironment();
    auto bench = std::make_shared<sim::SimulatedBench>(platform::RealClock(), sim::UsbFullSpeedLatency());
    return gang::RunProgrammerSimCli(std::vector<std::string>(argv + 1, argv + argc), *bench, env);
}
