// One touchpad updater: its settings, the touchpad's handles, the busy flag,
// the worker and the debug log. The window, quillet-cli, the demo and the
// tests each make one and hand it to the parts they call.
#pragma once

#include "platform/paths.h"
#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/update_worker.h"
#include "touchpad_updater/updater_context.h"

namespace quillet {

class Quillet {
public:
    explicit Quillet(platform::Edition edition = platform::Edition::Production) : edition_(edition) {}
    // Stops the worker first: its thread uses this object.
    ~Quillet();
    Quillet(const Quillet&) = delete;
    Quillet& operator=(const Quillet&) = delete;

    platform::Edition Edition() const { return edition_; }
    // UpdaterFiles(edition()).
    platform::ProgramFiles Files() const { return UpdaterFiles(edition_); }

    DebugLog debugLog;
    UpdaterContext context;
    WorkerContext worker;

private:
    platform::Edition edition_;
};

}  // namespace quillet
