/*
 * Turns each finished update try into one production log entry. RecordUpdate copies the try's
 * record, derives the result code and text from its flags, adds an attempt id and the program
 * version, and appends the entry to log_.
 */
#include "touchpad_updater/update_log.h"

#include "platform/command_line.h"
#include "platform/records/digest.h"

namespace quillet {

std::string ProductionLogFolder(platform::Edition edition) { return UpdaterFiles(edition).logFolder(); }

const char* UpdateResultText(int code) {
    switch (code) {
    case kUpdatePassed:
        return "Passed";
    case kUpdateStopped:
        return "Stopped";
    default:
        return "Failed";
    }
}

UpdateLog::UpdateLog(const platform::ProgramFiles& files, const DebugLog& debugLog,
                     records::ProductionLog::WallClock now)
    : log_(files.program, files.logFolder(), std::move(now)), debugLog_(debugLog) {}

void UpdateLog::RecordUpdate(const UpdateRecord& record) {
    records::LogEntry e;
    e.devicePath = record.devicePath;
    e.vendorId = record.vendorId;
    e.productId = record.productId;
    e.imageFile = record.imagePath;
    e.imageCrc32 = record.imageDigest.crc32;
    e.imageSha256 = record.imageDigest.sha256;
    // Stopped outranks passed: a record with both flags set is logged as 2, not 0.
    e.resultCode = record.stopped ? kUpdateStopped : record.passed ? kUpdatePassed : kUpdateFailed;
    e.resultText = UpdateResultText(e.resultCode);
    e.durationMs = record.durationMs;
    e.outcome = record.outcome;
    e.attemptId = records::NewAttemptId();
    e.programVersion = platform::ToolVersion();
    // exchange returns the earlier value, so only the first failed append prints; a successful one
    // never touches the flag.
    if (!log_.Append(e) && !unwritable_.exchange(true))
        debugLog_.Print("production log cannot be written: %s", log_.folder().c_str());
}

}  // namespace quillet
