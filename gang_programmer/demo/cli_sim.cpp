#include "gang_programmer/demo/cli_sim.h"

#include "gang_programmer/settings/settings_store.h"

#include <cstdlib>

namespace gang {

namespace {

// A count option's value: 0..16, or -1 when it is not one.
int Count(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && n >= 0 && n <= 16 ? static_cast<int>(n) : -1;
}

}  // namespace

CliFrontEnd SimCliFrontEnd() {
    CliFrontEnd f;
    f.name = "rv31k508-mp-tool-sim";
    f.synopsis = "[--isp N] [--app N] ";
    f.options =
        "  --isp N     plug N simulated mice in ISP mode first (0..16, default 2)\n"
        "  --app N     plug N simulated mice in application mode first (0..16,\n"
        "              default 1)\n";
    return f;
}

int RunProgrammerSimCli(const std::vector<std::string>& args, sim::SimulatedBench& bench, CliEnvironment& env) {
    UseProgrammerFiles(platform::Edition::Simulated);
    env.frontEnd = SimCliFrontEnd();
    std::vector<std::string> rest;
    int isp = 2, app = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--isp" && args[i] != "--app") {
            rest.push_back(args[i]);
            continue;
        }
        const int n = i + 1 < args.size() ? Count(args[i + 1]) : -1;
        if (n < 0) {
            *env.err << env.frontEnd.name << ": " << args[i] << " needs a count from 0 to 16\n\n"
                     << ProgrammerCliUsage(env.frontEnd);
            return CliBadInput;
        }
        (args[i] == "--isp" ? isp : app) = n;
        ++i;
    }
    if (isp) bench.PlugMany(isp, false, 8);
    if (app) bench.PlugMany(app, true, 8);
    env.hid = bench.Bus();
    return RunProgrammerCli(rest, env);
}

}  // namespace gang
