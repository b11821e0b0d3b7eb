// The production log: one CSV line (RFC 4180, UTF-8, CRLF) per programming
// attempt, in the program's log folder (platform::ProgramFiles), one file per
// local day named YYYY-MM-DD.csv, starting with a header line.
//
// A line goes out with one write() and is synced to disk before Append
// returns, and the file is only ever appended to. Fields never carry a line
// break (it is replaced by a space), so every record is one physical line: a
// crash leaves at most one last line without its CRLF, which ReadLogFile
// reports as damaged. When a later Append finds such a tail it ends it first,
// so the damage stays on that one line.
#pragma once

#include "platform/records/outcome.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace records {

// The columns, in order (also the header line). New columns only ever go at
// the end: an older program's lines hold only the first
// kLogColumnsBeforeOutcome (no outcome) or kLogColumnsBeforeLine (no attempt
// id, station, job or version), and result_code and result_text keep their
// meaning for readers of those.
inline constexpr const char* kLogColumns[] = {
    "timestamp",  "program",     "host",         "slot",           "device_path",  "vid_pid",
    "image_file", "image_crc32", "image_sha256", "serial",         "result_code",  "result_text",
    "times_left", "duration_ms", "outcome_code", "outcome_name",   "outcome_step", "outcome_detail",
    "attempt_id", "station",     "job",          "program_version"};
inline constexpr size_t kLogColumnCount = sizeof kLogColumns / sizeof kLogColumns[0];
inline constexpr size_t kLogColumnsBeforeOutcome = 14;
inline constexpr size_t kLogColumnsBeforeLine = 18;
// Whether a header or line of `count` fields is one a program ever wrote.
constexpr bool IsLogWidth(size_t count) {
    return count == kLogColumnCount || count == kLogColumnsBeforeLine || count == kLogColumnsBeforeOutcome;
}
// Where the fields are in a row read back.
enum LogColumn : size_t {
    ColTimestamp = 0,
    ColProgram = 1,
    ColHost = 2,
    ColSlot = 3,
    ColDevicePath = 4,
    ColVidPid = 5,
    ColImageFile = 6,
    ColImageCrc32 = 7,
    ColImageSha256 = 8,
    ColSerial = 9,
    ColResultCode = 10,
    ColResultText = 11,
    ColTimesLeft = 12,
    ColDurationMs = 13,
    ColOutcomeCode = 14,
    ColOutcomeName = 15,
    ColOutcomeStep = 16,
    ColOutcomeDetail = 17,
    ColAttemptId = 18,
    ColStation = 19,
    ColJob = 20,
    ColProgramVersion = 21,
};

struct LogEntry {
    int slot = 0;  // 1..16; 0 leaves the column empty
    std::string devicePath;
    uint16_t vendorId = 0, productId = 0;  // both 0: column empty
    std::string imageFile;
    std::string imageCrc32, imageSha256;  // empty when the image could not be read
    bool serialWritten = false;
    uint32_t serial = 0;     // shown in hex when written
    int resultCode = 0;      // 0 is a pass in both programs
    std::string resultText;  // English
    int timesLeft = -1;      // below 0: column empty
    int64_t durationMs = 0;
    Outcome outcome;  // code and its name, step, detail
    // The attempt's own id (NewAttemptId), under which the line server
    // stores it once however often it is sent.
    std::string attemptId;
    std::string station, job;  // the line's names; empty when the station is on no line
    std::string programVersion;
};

// A new attempt id: a random UUID (version 4) from the OS's random source,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string NewAttemptId();

// The serial column: four or more upper-case hex digits ("00A3"), and back;
// nullopt for text that is not 1 to 8 hex digits.
std::string SerialField(uint32_t serial);
std::optional<uint32_t> ParseSerialField(const std::string& field);

// Whether a line's program column names a demo on simulated devices
// ("RV31K508_MP_Tool_Sim", "QuilletSim"): their names end in "Sim".
bool IsSimulatedProgram(const std::string& program);

// Whether a line (without its line end) is a header this or an older
// program wrote.
bool IsLogHeader(const std::string& line);

// One field as RFC 4180 wants it: quoted when it holds a comma, a quote or
// leading/trailing space, quotes doubled; CR and LF become spaces.
std::string CsvField(const std::string& text);

// "2026-12-15T11:02:03.456+01:00" for a point in time, in local time.
std::string LocalTimestamp(std::chrono::system_clock::time_point t);
// "2026-12-15" for a point in time, in local time.
std::string LocalDay(std::chrono::system_clock::time_point t);
// "11:02:03" for a point in time, in local time.
std::string LocalTimeOfDay(std::chrono::system_clock::time_point t);

// The machine's host name, or empty.
std::string HostName();

class ProductionLog {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // program: "RV31K508_MP_Tool" or "Quillet" (a demo's name ends in
    // "Sim", see IsSimulatedProgram). folder: where the day files
    // go (created on demand). now: the wall clock (tests inject one).
    ProductionLog(std::string program, std::string folder, WallClock now = {});

    // On a production line: every line Append writes carries the station's
    // and the job's names (where the entry has none), and `appended` hears of
    // each line once it is on disk, on the appending thread (the uploader
    // sends it on). Set before the first Append.
    void OnLine(std::string station, std::string job, std::function<void(const LogEntry&)> appended);

    // Appends one line to today's file. Safe from any thread (lines never
    // interleave). False when the folder or the file cannot be written;
    // nothing is retried and the caller goes on.
    bool Append(const LogEntry& entry);
    // Why a line could not be appended now: today's file (and its folder)
    // cannot be made or opened for appending. Empty when it can. Writes no
    // line; a missing day file is made empty, as the next Append would.
    std::string AppendProblem() const;

    // The full line Append writes for an entry at time t, CRLF included.
    std::string FormatLine(const LogEntry& entry, std::chrono::system_clock::time_point t) const;
    std::string HeaderLine() const;
    const std::string& Folder() const { return folder_; }
    // The path of the day file for time t.
    std::string DayFile(std::chrono::system_clock::time_point t) const;

private:
    std::string program_;
    std::string folder_;
    std::string host_;
    WallClock now_;
    mutable std::mutex mutex_;
    std::string station_, job_;
    std::function<void(const LogEntry&)> appended_;
};

// A day file read back.
enum class LogFileState {
    Missing,     // no file: nothing was logged that day
    Unreadable,  // there, but not a file that can be read
    NotALog,     // its first line is not the header
    Read,        // an empty file too: it has no lines yet
};
struct LogFile {
    LogFileState state = LogFileState::Missing;
    // Complete lines, header left out, each kLogColumnCount fields: an older
    // program's line has the fields it did not have empty.
    std::vector<std::vector<std::string>> rows;
    int damagedLines = 0;  // lines cut short (a crash) or not parseable
};
// A file an older program began (its header without the newer columns)
// reads too, with lines of any width a program wrote: the day goes on in the
// same file after an update.
LogFile ReadLogFile(const std::string& path);

// Splits one physical line (without its CRLF) into fields; false when a
// quote is left open.
bool ParseCsvLine(const std::string& line, std::vector<std::string>& fields);

// The failed lines of one cause.
struct FailReason {
    std::optional<int> code;  // the outcome code; none for lines without an outcome
    std::string reason;       // the code's name, or those lines' result text
    int count = 0;
    bool operator==(const FailReason&) const = default;
};

// A day's totals.
struct DaySummary {
    int attempts = 0;
    int passes = 0;
    std::vector<FailReason> failsByReason;  // in first-seen order
    // The lowest and highest serial written. Lines finish in any order, but
    // numbers are handed out in rising order within a day, so these are the
    // day's range whatever order the slots finished in. A day whose numbers
    // wrapped past FFFF back to the bottom shows the whole range instead.
    std::optional<uint32_t> lowestSerial, highestSerial;
    std::vector<uint32_t> duplicates;  // serials written more than once
    int damagedLines = 0;
};
// A line with result code 0 is a pass. A failed line counts under its
// outcome code, which tells apart the causes one result text covers ("Burn
// fail"); a line without a failure outcome (an older program's) counts under
// its result text. A line whose serial is not hex counts as damaged, and only
// there.
DaySummary Summarize(const LogFile& file);
// Printable lines of a summary; a day without lines says "no attempts".
std::string FormatSummary(const std::string& day, const DaySummary& s);

}  // namespace records
