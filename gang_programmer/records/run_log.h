// The programmer's production log: each finished slot run becomes one line of
// the day's CSV file in the "logs" folder beside config.ini.
#pragma once

#include "gang_programmer/engine/run_recorder.h"
#include "platform/records/production_log.h"

#include <atomic>
#include <functional>
#include <string>

namespace gang {

// The program name in every line.
inline constexpr const char* kProgramName = "RV31K508_MP_Tool";

// "logs/" beside the config.ini the settings store uses.
std::string ProductionLogFolder();

class RunLog : public RunRecorder {
public:
    // onUnwritable runs once, on the worker thread of the first run whose
    // line could not be written, with the log folder; later failures are
    // silent. Runs go on either way.
    explicit RunLog(std::string folder, std::function<void(const std::string&)> onUnwritable = {},
                    records::ProductionLog::WallClock now = {});
    void RecordRun(const SlotRunRecord& record) override;
    const std::string& folder() const { return log_.folder(); }

private:
    records::ProductionLog log_;
    std::function<void(const std::string&)> onUnwritable_;
    std::atomic<bool> reported_{false};
};

}  // namespace gang
