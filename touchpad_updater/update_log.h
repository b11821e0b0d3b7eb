// Quillet's production log: each update try becomes one line of the day's
// CSV file in the updater's log folder (UpdaterFiles()).
#pragma once

#include "platform/records/production_log.h"
#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/update_recorder.h"
#include "touchpad_updater/updater_context.h"

#include <atomic>
#include <string>

namespace quillet {

// UpdaterFiles(edition).logFolder().
std::string ProductionLogFolder(platform::Edition edition);

// The result codes and texts in the log.
inline constexpr int kUpdatePassed = 0, kUpdateFailed = 1, kUpdateStopped = 2;
const char* UpdateResultText(int code);

class UpdateLog : public UpdateRecorder {
public:
    // Lines go to files.logFolder() under the name files.program.
    UpdateLog(const platform::ProgramFiles& files, const DebugLog& debugLog,
              records::ProductionLog::WallClock now = {});
    // A line that cannot be written goes to the debug log (the first time
    // only) and sets unwritable(); the update goes on.
    void RecordUpdate(const UpdateRecord& record) override;
    bool Unwritable() const { return unwritable_; }
    const std::string& Folder() const { return log_.Folder(); }
    // The day files, for a production line's link (station::StationLink::AttachJournal).
    records::ProductionLog& Journal() { return log_; }

private:
    records::ProductionLog log_;
    const DebugLog& debugLog_;
    std::atomic<bool> unwritable_{false};
};

}  // namespace quillet
