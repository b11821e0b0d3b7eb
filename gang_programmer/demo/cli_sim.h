// rv31k508-mp-tool-sim: the command-line front end on simulated mice, with
// RV31K508_MP_Tool_Sim's settings, serial numbers and log, never the real
// program's.
//   rv31k508-mp-tool-sim [--isp N] [--app N] <rv31k508-mp-tool arguments>
#pragma once

#include "gang_programmer/cli/cli.h"
#include "sim/mouse/simulated_bench.h"

#include <string>
#include <vector>

namespace gang {

// The front end's name and its bench options, for its --help.
CliFrontEnd SimCliFrontEnd();

// Takes --isp N and --app N off the command line, plugs that many mice in ISP
// and in application mode into `bench` (2 and 1 without them), then runs the
// programmer's command line on the bench's bus with the simulated edition's
// files. Returns the exit code (CliBadInput for a bad count).
int RunProgrammerSimCli(const std::vector<std::string>& args, sim::SimulatedBench& bench, CliEnvironment& env);

}  // namespace gang
