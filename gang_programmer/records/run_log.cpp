/*
 * Turns each finished slot run into a log entry and appends it to the day files, reporting the
 * first failed append through a callback.
 */
#include "gang_programmer/records/run_log.h"

#include "gang_programmer/settings/settings_store.h"
#include "platform/command_line.h"
#include "platform/records/digest.h"

namespace gang {

std::string ProductionLogFolder() { return ProgrammerFiles().logFolder(); }

RunLog::RunLog(const platform::ProgramFiles& files, std::function<void(const std::string&)> onUnwritable,
               records::ProductionLog::WallClock now)
    : log_(files.program, files.logFolder(), std::move(now)), onUnwritable_(std::move(onUnwritable)) {}

void RunLog::RecordRun(const SlotRunRecord& record) {
    records::LogEntry e;
    // The record counts slots from 0 and the log from 1, so slot 0 is logged as 1.
    e.slot = record.slot + 1;
    e.devicePath = record.devicePath;
    e.vendorId = record.vendorId;
    e.productId = record.productId;
    e.imageFile = record.imagePath;
    e.imageCrc32 = record.imageDigest.crc32;
    e.imageSha256 = record.imageDigest.sha256;
    e.serialWritten = record.serialWritten;
    e.serial = static_cast<uint32_t>(record.serial);
    e.resultCode = record.result;
    e.resultText = record.resultText;
    e.timesLeft = record.timesLeft;
    e.durationMs = record.durationMs;
    e.outcome = record.outcome;
    e.attemptId = records::NewAttemptId();
    e.programVersion = platform::ToolVersion();
    // The order matters: the flag is set after a failed append only, and the atomic exchange lets
    // just one of several failing workers report.
    if (!log_.Append(e) && !reported_.exchange(true) && onUnwritable_) onUnwritable_(log_.folder());
}

}  // namespace gang
