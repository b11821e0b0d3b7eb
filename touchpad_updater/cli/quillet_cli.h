// quillet-cli: one touchpad update without a window, for fixtures and
// scripts. Same config.ini, firmware file, worker and production log as
// Quillet; main() only supplies the updater, the real HID backend and clock.
#pragma once

#include "platform/hid/hid.h"
#include "platform/records/outcome.h"
#include "platform/records/production_log.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/quillet.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quillet {

enum QuilletCliExit : int {
    QuilletCliPassed = 0,
    QuilletCliFailed = 1,
    QuilletCliNoDevice = 2,
    QuilletCliBadInput = 3,  // no firmware file, bad command line
};

struct QuilletCliEnvironment {
    std::shared_ptr<hid::Backend> hid;
    PauseClock clock;
    std::ostream* out = nullptr;  // the result
    std::ostream* err = nullptr;  // progress and problems
    bool errIsTerminal = false;   // progress as a bar instead of plain lines
    records::ProductionLog::WallClock wallClock;
};

// One run of the command line with `quillet`, whose files it uses.
int RunQuilletCli(const std::vector<std::string>& args, Quillet& quillet, QuilletCliEnvironment& env);
// The result line on stdout: "passed FILE", or "failed FILE" with the outcome
// in brackets when the try gave one.
std::string UpdateResultLine(bool passed, const std::string& firmwareFile, const records::Outcome& outcome);
std::string QuilletCliUsage();

}  // namespace quillet
