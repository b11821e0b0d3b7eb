// The programmer's production log: each finished slot run becomes one line of
// the day's CSV file in the program's log folder (ProgrammerFiles()).
#pragma once

#include "gang_programmer/engine/run_recorder.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/records/production_log.h"

#include <atomic>
#include <functional>
#include <string>

namespace gang {

// ProgrammerFiles().logFolder().
std::string ProductionLogFolder();

class RunLog : public RunRecorder {
public:
    // onUnwritable runs once, on the worker thread of the first run whose
    // line could not be written, with the log folder; later failures are
    // silent. Runs go on either way.
    // Lines go to files.logFolder() under the name files.program.
    explicit RunLog(const platform::ProgramFiles& files, std::function<void(const std::string&)> onUnwritable = {},
                    records::ProductionLog::WallClock now = {});
    void RecordRun(const SlotRunRecord& record) override;
    const std::string& Folder() const { return log_.Folder(); }
    // The day files, for a production line's link (station::StationLink::AttachJournal).
    records::ProductionLog& Journal() { return log_; }

private:
    records::ProductionLog log_;
    std::function<void(const std::string&)> onUnwritable_;
    std::atomic<bool> reported_{false};
};

}  // namespace gang
