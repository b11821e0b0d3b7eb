// rv31k508-mp-tool: the production programmer without a window, for fixtures
// and scripts. Same engine, config.ini, serial numbers and production log as
// the window (ProgrammerFiles()); the program's main() only supplies the real
// HID backend, clock and signal handling.
#pragma once

#include "gang_programmer/engine/run_recorder.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "platform/records/production_log.h"

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace gang {

// Exit codes.
enum CliExit : int {
    CliAllPassed = 0,   // every run passed (watch: every run so far)
    CliSomeFailed = 1,  // at least one run failed or was stopped
    CliNoDevice = 2,    // program: no mouse found to program
    CliBadInput = 3,    // bad image, config or command line
};

// The front end that runs: its name in messages, and what its --help adds
// (the simulated one's bench options).
struct CliFrontEnd {
    std::string name = "rv31k508-mp-tool";
    std::string synopsis;  // before the other options, e.g. "[--isp N] [--app N] "
    std::string options;   // help lines, each "  --opt ...\n"
};

struct CliEnvironment {
    CliFrontEnd frontEnd;
    std::shared_ptr<hid::Backend> hid;
    std::shared_ptr<platform::Clock> clock;
    std::ostream* out = nullptr;  // events and the summary
    std::ostream* err = nullptr;  // problems
    // Set by SIGINT/SIGTERM: no new run starts, the running ones finish.
    const std::atomic<bool>* interrupted = nullptr;
    records::ProductionLog::WallClock wallClock;  // empty: the system's
    std::string hotplugSource;                    // the monitor's event source
    // How long (on `clock`) program waits after the last arrival before it
    // starts, so that mice switching from application mode are bound.
    platform::Duration settleTime = platform::Ms(3000);
    // Tests: runs on a slot's worker at each wake-up
    // (EngineOptions::workerWoken).
    std::function<void(int slot)> workerWoken;
};

// Runs one command line (args without the program name); returns the exit
// code.
int RunProgrammerCli(const std::vector<std::string>& args, CliEnvironment& env);

// The line program and watch print for a finished run, as text or as one
// JSON object; both carry the outcome (code, name, step, detail).
std::string RunResultLine(const SlotRunRecord& record, bool json);

// The --help text.
std::string ProgrammerCliUsage(const CliFrontEnd& frontEnd = {});

}  // namespace gang
