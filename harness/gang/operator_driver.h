// Random, seeded operator sequences against the slot engine on a simulated
// bench: double-clicks, Start All, Refresh, Settings, exit attempts, mice
// plugged and pulled at any moment, injected faults, times-left running out.
// The driver plays the window thread; invariants are checked after every
// step and at the end.
//
// Stepped mode (virtual time): every wait of a slot worker parks until the
// driver lets it go, so an operator action can land at any point of a run.
// Free mode: real threads and real waits divided by 1000, for
// ThreadSanitizer and the soak.
//
// Window mode (stepped, with an OperatorWindowFactory): the actions go
// through a real main window (clicks, keys, close requests, its settings
// dialog), device events reach it through its own hot-plug path, and the
// checks also read what the window shows.
#pragma once

#include "harness/gang/operator_window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

struct OperatorRunOptions {
    uint64_t seed = 1;
    int steps = 300;
    bool realThreads = false;
};

struct OperatorRunResult {
    uint64_t seed = 0;
    int steps = 0;
    int runs = 0;  // accepted starts
    int successes = 0, failures = 0, stops = 0;
    int doneMessages = 0;
    int windowEnds = 0;             // window mode: exits accepted (the window is shown again)
    std::vector<int> actionCounts;  // per action kind, see OperatorActionName
    std::vector<std::string> violations;
    bool deadlock = false;
    double virtualSeconds = 0;
};

// Plays one sequence; never throws.
OperatorRunResult RunOperatorSequence(const OperatorRunOptions& options);
// Window mode, always stepped: the operator acts on the window `window` builds.
OperatorRunResult RunOperatorSequence(const OperatorRunOptions& options, const OperatorWindowFactory& window);

int OperatorActionCount();
const char* OperatorActionName(int action);
// False for an action the window mode never plays.
bool OperatorActionInWindow(int action);

}  // namespace harness
