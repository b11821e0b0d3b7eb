/*
 * Runs the programmer's command line on a bench of simulated mice. The bench options are taken out
 * of the arguments and the rest is passed on in its order; then the mice are plugged in and the
 * bench's bus becomes the one the command line works on. With --replug, the output goes through a
 * tap that also feeds each printed line to an operator, which swaps mice while the run goes on.
 */
#include "gang_programmer/demo/cli_sim.h"

#include "gang_programmer/demo/bench_operator.h"
#include "gang_programmer/settings/settings_store.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace gang {

namespace {

// A count option's value: 0..16, or -1 when it is not one.
int Count(const std::string& text) {
    // strtol stops at the first character it cannot use, so "12x" leaves end on the 'x' and gives
    // -1. Empty text needs its own test, since end would already be at the terminator. A number
    // too large for long is clamped and then fails the upper limit.
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && n >= 0 && n <= 16 ? static_cast<int>(n) : -1;
}

}  // namespace

CliFrontEnd SimCliFrontEnd() {
    CliFrontEnd f;
    f.name = "rv31k508-mp-tool-sim";
    f.synopsis = "[--isp N] [--app N] [--replug [--devices FILE]] ";
    f.options =
        "  --isp N     plug N simulated mice in ISP mode first (0..16, default 2)\n"
        "  --app N     plug N simulated mice in application mode first (0..16,\n"
        "              default 1)\n"
        "  --replug    take each mouse out after its run: a passed one is put aside\n"
        "              and a fresh one plugged in (application mode when only --app\n"
        "              was given), a failed one is plugged in again\n"
        "  --devices FILE\n"
        "              with --replug: append a line for each number written into a\n"
        "              mouse and for each mouse put aside as passed, with the number\n"
        "              its information block holds\n";
    return f;
}

int RunProgrammerSimCli(const std::vector<std::string>& args, sim::SimulatedBench& bench, CliEnvironment& env) {
    UseProgrammerFiles(platform::Edition::Simulated);
    env.frontEnd = SimCliFrontEnd();
    std::vector<std::string> rest;
    int isp = 2, app = 1;
    bool replug = false;
    std::string devicesFile;
    // Hands back the exit code too, so that a bad option is refused in one return, before a mouse
    // is plugged in.
    const auto usageError = [&](const std::string& what) {
        *env.err << env.frontEnd.name << ": " << what << "\n\n" << ProgrammerCliUsage(env.frontEnd);
        return CliBadInput;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--replug") {
            replug = true;
            continue;
        }
        if (args[i] == "--devices") {
            if (i + 1 >= args.size()) return usageError("--devices needs a file");
            devicesFile = args[++i];
            continue;
        }
        if (args[i] != "--isp" && args[i] != "--app") {
            rest.push_back(args[i]);
            continue;
        }
        // A missing value is refused like an unreadable one.
        const int n = i + 1 < args.size() ? Count(args[i + 1]) : -1;
        if (n < 0) return usageError(args[i] + " needs a count from 0 to 16");
        (args[i] == "--isp" ? isp : app) = n;
        ++i;
    }
    // Tested after the loop, so the two options may come in either order.
    if (!devicesFile.empty() && !replug) return usageError("--devices goes with --replug");

    constexpr int kTimesLeft = 8;
    std::unique_ptr<BenchOperator> benchOperator;
    std::unique_ptr<LineTap> tap;
    std::unique_ptr<std::ostream> tapped;
    std::ostream* const out = env.out;
    if (replug) {
        // Thousands of mice go through: nobody reads their reports back.
        bench.Bus()->SetRecording(false);
        BenchOperatorOptions options;
        options.freshInAppMode = isp == 0 && app > 0;
        options.timesLeft = kTimesLeft;
        options.devicesFile = devicesFile;
        try {
            benchOperator = std::make_unique<BenchOperator>(bench, options);
        } catch (const std::runtime_error& e) {
            *env.err << env.frontEnd.name << ": " << e.what() << '\n';
            return CliBadInput;
        }
        // The tap reaches the operator through a reference to benchOperator, so that pointer is
        // declared first and outlives the tap.
        tap =
            std::make_unique<LineTap>(out->rdbuf(), [&](const std::string& line) { benchOperator->ConsoleLine(line); });
        tapped = std::make_unique<std::ostream>(tap.get());
        env.out = tapped.get();
    }
    if (benchOperator) {
        benchOperator->PlugMice(isp, app);  // so it knows each mouse
    } else {
        if (isp) bench.PlugMany(isp, false, kTimesLeft);
        if (app) bench.PlugMany(app, true, kTimesLeft);
    }
    env.hid = bench.Bus();
    const int code = RunProgrammerCli(rest, env);
    // The tapped stream dies with this function, so the caller's own stream is put back first.
    env.out = out;
    return code;
}

}  // namespace gang
