/*
 * Turns programming attempts into CSV lines in day files, and reads those files back into a day's
 * totals. On the way out, Append fills in station and job, and the entry passes through FormatLine
 * and CsvField to AppendSynced, which adds a header or ends a broken tail where needed. On the way
 * back, ReadLogFile splits the lines with ParseCsvLine and pads each row to full width, which
 * Summarize needs because it indexes columns directly. One mutex guards the station and job names,
 * the callback and the file writes.
 */
#include "platform/records/production_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace records {

namespace {

// Uses the variants that fill the caller's struct, because plain localtime shares one static
// buffer between threads. The two platforms take the arguments in opposite order.
std::tm LocalTm(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    return tm;
}

// Going through u8string makes the path class read the bytes as UTF-8; from a plain string,
// Windows would take them as the active code page.
std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The header line of the first `count` columns, without its CRLF.
std::string ColumnNames(size_t count = kLogColumnCount) {
    std::string line;
    for (size_t i = 0; i < count; ++i) line += (i ? "," : "") + std::string(kLogColumns[i]);
    return line;
}

// The day file opened for appending, made when missing; -1 when it cannot be.
int OpenForAppend(const std::string& path) {
#ifdef _WIN32
    const std::wstring wpath = PathOf(path).wstring();
    return _wopen(wpath.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
}

void CloseFile(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

// Appends bytes with one write and syncs them. When the file's last byte is
// not a line end (a line cut short), a CRLF goes first.
bool AppendSynced(const std::string& path, const std::string& header, const std::string& line) {
    // Opening comes before the size check: it creates a missing file, which then measures 0 and
    // gets the header.
    const int fd = OpenForAppend(path);
    if (fd < 0) return false;
    std::string out;
    std::error_code ec;
    // If the size cannot be read, the line goes out alone, with neither header nor repair.
    const auto size = std::filesystem::file_size(PathOf(path), ec);
    if (!ec && size == 0) {
        out = header;
    } else if (!ec) {
        std::ifstream in(PathOf(path), std::ios::binary);
        in.seekg(-1, std::ios::end);
        // Starts as a line end so that a failed read adds no CRLF.
        char last = '\n';
        if (in.get(last) && last != '\n') out = "\r\n";
    }
    out += line;
#ifdef _WIN32
    const bool ok =
        _write(fd, out.data(), static_cast<unsigned>(out.size())) == static_cast<int>(out.size()) && _commit(fd) == 0;
#else
    // A short write counts as failure even though part of the line may be in the file; the next
    // append finds that tail and ends it.
    const bool ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
#endif
    CloseFile(fd);
    return ok;
}

// Bytes from the OS's random source, which every station seeds apart (a
// seeded generator could give two stations the same ids).
void FillRandom(uint8_t* out, size_t len) {
#ifdef _WIN32
    if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return;
#else
    size_t got = 0;
    while (got < len) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what it already has.
        const ssize_t n = getrandom(out + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == len) return;
#endif
    // Not expected; std::random_device still draws on the OS where it can.
    std::random_device device;
    // Refills the whole buffer, including bytes the loop above may already have set.
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(device());
}

}  // namespace

std::string SerialField(uint32_t serial) {
    char text[16];
    // Four digits are a minimum, not a limit: 163 gives "00A3", 0x12345 gives "12345".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(serial));
    return text;
}

std::optional<uint32_t> ParseSerialField(const std::string& field) {
    // Eight hex digits are exactly 32 bits, so a field that passes here cannot overflow the value.
    if (field.empty() || field.size() > 8) return std::nullopt;
    uint32_t value = 0;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value, 16);
    // The whole field must be consumed: "00A3" gives 163, while "0x10" stops at the x and is
    // refused. Lower-case digits are accepted as well.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool IsLogHeader(const std::string& line) {
    // Rebuilds the header for each width a program has written (22, 18 and 14 columns) and wants
    // an exact match, so renaming or reordering a column would make existing day files read as
    // NotALog.
    for (size_t width : {kLogColumnCount, kLogColumnsBeforeLine, kLogColumnsBeforeOutcome})
        if (line == ColumnNames(width)) return true;
    return false;
}

std::string NewAttemptId() {
    uint8_t b[16] = {};
    FillRandom(b, sizeof b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool IsSimulatedProgram(const std::string& program) {
    // The length test comes first because size() - 3 would wrap around for a shorter name. The
    // comparison is case-sensitive.
    return program.size() >= 3 && program.compare(program.size() - 3, 3, "Sim") == 0;
}

std::string CsvField(const std::string& text) {
    std::string s = text;
    // Line breaks are replaced before the quoting test, so a trailing line feed becomes a trailing
    // space and gets the field quoted. Text such as a"b comes out as "a""b".
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    const bool quote =
        s.find_first_of(",\"") != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Seconds east of UTC of the local time \p tm shows for \p tt. strftime's %z
// cannot be trusted for this: the Windows runtime prints the zone's name.
static long UtcOffsetSeconds(const std::tm& tm, std::time_t tt) {
    // Days from 1970-01-01 of the civil date (proleptic Gregorian).
    const long long y = tm.tm_year + 1900LL - (tm.tm_mon < 2 ? 1 : 0);
    // Rounds down for negative years too, where plain division would round towards zero; yoe thus
    // stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long mp = (tm.tm_mon + 10) % 12;  // March is 0
    // Years are counted from March, so a leap day falls at the end and needs no special case. For
    // 15 December mp is 9, (153 * 9 + 2) / 5 is 275, and doy is 275 + 15 - 1 = 289.
    const long long doy = (153 * mp + 2) / 5 + tm.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 1 March of year 0 to 1970-01-01, so that 1970-01-01 itself
    // gives 0.
    const long long days = era * 146097 + doe - 719468;
    const long long asUtc = days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
    // The local clock reading was treated as if it were UTC, so what it exceeds the real time by
    // is the offset, daylight saving included: one hour east gives 3600.
    return static_cast<long>(asUtc - static_cast<long long>(tt));
}

std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    const std::tm tm = LocalTm(t);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    const long offset = UtcOffsetSeconds(tm, tt);
    // Works on the absolute value, as the sign is printed separately: -12600 seconds is 210
    // minutes and prints as "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", base, static_cast<int>(millis < 0 ? millis + 1000 : millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return out;
}

std::string LocalDay(std::chrono::system_clock::time_point t) {
    const std::tm tm = LocalTm(t);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return out;
}

std::string LocalTimeOfDay(std::chrono::system_clock::time_point t) {
    const std::tm tm = LocalTm(t);
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &tm);
    return out;
}

std::string HostName() {
    char name[256] = {};
    // The last byte is held back from the call and stays zero, so the name is terminated even if
    // it was cut to fit.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

ProductionLog::ProductionLog(std::string program, std::string folder, WallClock now)
    : program_(std::move(program)), folder_(std::move(folder)), host_(HostName()), now_(std::move(now)) {
    // An empty function would throw when called, so the system clock stands in for a clock not
    // given.
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

std::string ProductionLog::HeaderLine() const { return ColumnNames() + "\r\n"; }

std::string ProductionLog::DayFile(std::chrono::system_clock::time_point t) const {
    // Plain concatenation: the folder must already end in a separator, as "logs/" does to give
    // "logs/2026-12-15.csv".
    return folder_ + LocalDay(t) + ".csv";
}

std::string ProductionLog::FormatLine(const LogEntry& e, std::chrono::system_clock::time_point t) const {
    char vidPid[16] = "";
    if (e.vendorId || e.productId) std::snprintf(vidPid, sizeof vidPid, "%04X:%04X", e.vendorId, e.productId);
    // The order must follow kLogColumns and LogColumn. The assertions below check the number of
    // fields and the column boundaries, not the order, so two swapped fields would still compile.
    const std::string fields[] = {LocalTimestamp(t),
                                  program_,
                                  host_,
                                  e.slot > 0 ? std::to_string(e.slot) : std::string(),
                                  e.devicePath,
                                  vidPid,
                                  e.imageFile,
                                  e.imageCrc32,
                                  e.imageSha256,
                                  e.serialWritten ? SerialField(e.serial) : std::string(),
                                  std::to_string(e.resultCode),
                                  e.resultText,
                                  e.timesLeft >= 0 ? std::to_string(e.timesLeft) : std::string(),
                                  std::to_string(e.durationMs),
                                  std::to_string(static_cast<int>(e.outcome.code)),
                                  std::string(ResultCodeName(e.outcome.code)),
                                  e.outcome.step,
                                  e.outcome.detail,
                                  e.attemptId,
                                  e.station,
                                  e.job,
                                  e.programVersion};
    static_assert(sizeof fields / sizeof fields[0] == kLogColumnCount);
    // The older widths must end exactly where the newer columns begin, or old rows would be padded
    // at the wrong place.
    static_assert(ColOutcomeCode == kLogColumnsBeforeOutcome && ColAttemptId == kLogColumnsBeforeLine &&
                  ColProgramVersion + 1 == kLogColumnCount);
    std::string line;
    for (size_t i = 0; i < kLogColumnCount; ++i) line += (i ? "," : "") + CsvField(fields[i]);
    return line + "\r\n";
}

void ProductionLog::OnLine(std::string station, std::string job, std::function<void(const LogEntry&)> appended) {
    std::lock_guard<std::mutex> lock(mutex_);
    station_ = std::move(station);
    job_ = std::move(job);
    appended_ = std::move(appended);
}

bool ProductionLog::Append(const LogEntry& entry) {
    // Read once, so that the timestamp in the line and the day in the file name agree even around
    // midnight. It is read before the lock, so lines from several threads may stand slightly out
    // of time order.
    const auto t = now_();
    std::function<void(const LogEntry&)> appended;
    bool ok;
    LogEntry stamped = entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A name the entry brings itself wins over the one set by OnLine.
        if (stamped.station.empty()) stamped.station = station_;
        if (stamped.job.empty()) stamped.job = job_;
        const std::string line = FormatLine(stamped, t);
        std::error_code ec;
        // The error is not looked at here: without the folder, the open in AppendSynced fails and
        // Append returns false.
        std::filesystem::create_directories(PathOf(folder_), ec);
        ok = AppendSynced(DayFile(t), HeaderLine(), line);
        appended = appended_;
    }
    // Called from a copy after the lock is released, so a slow callback does not hold up other
    // threads and one that appends again does not deadlock. It gets the entry with station and job
    // filled in, and only after a successful sync.
    if (ok && appended) appended(stamped);
    return ok;
}

std::string ProductionLog::AppendProblem() const {
    const std::string path = DayFile(now_());
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(PathOf(folder_), ec);
    const int fd = OpenForAppend(path);
    if (fd < 0) {
        // Taken at once, before another call can change errno.
        const std::string why = std::generic_category().message(errno);
        return "the production log " + path + " cannot be written (" + why + ")";
    }
    CloseFile(fd);
    return {};
}

bool ParseCsvLine(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    bool quoted = false, inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            // A doubled quote inside quotes is one literal quote; skipping the second keeps it
            // from being taken as the closing one.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty() && !quoted) {
            // A quote opens a quoted field only as its first character; in ab"c it is kept as
            // text. The quoted flag stops a second opening after an empty "" pair.
            inQuotes = quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
            quoted = false;
        } else {
            field += c;
        }
    }
    // The last field has no comma after it. An empty line therefore yields one empty field, which
    // ReadLogFile rejects by its width.
    fields.push_back(field);
    return !inQuotes;
}

LogFile ReadLogFile(const std::string& path) {
    LogFile file;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(PathOf(path), ec);
    // Tested before ec, so a missing file is reported as Missing whatever the error code says.
    if (status.type() == std::filesystem::file_type::not_found) return file;
    // Assumed until the content has been read, so each early return below reports it.
    file.state = LogFileState::Unreadable;
    if (ec || status.type() != std::filesystem::file_type::regular) return file;
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in) return file;
    std::string text;
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
    // Reaching the end of the file also ends the loop; only bad() tells a real read error, after
    // which the text may be incomplete.
    if (in.bad()) return file;
    const size_t headerEnd = text.find('\n');
    std::string header = text.substr(0, headerEnd);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    // An empty file is a day file whose first Append has not written yet.
    if (!text.empty() && !IsLogHeader(header)) {
        file.state = LogFileState::NotALog;
        return file;
    }
    file.state = LogFileState::Read;
    size_t pos = headerEnd == std::string::npos ? text.size() : headerEnd + 1;
    std::vector<std::string> fields;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const bool complete = end != std::string::npos;
        std::string line = text.substr(pos, complete ? end - pos : std::string::npos);
        pos = complete ? end + 1 : text.size();
        const bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.pop_back();
        // A line needs its line feed, its carriage return, balanced quotes and a known width;
        // otherwise it is counted and reading goes on with the next.
        if (!complete || !crlf || !ParseCsvLine(line, fields) || !IsLogWidth(fields.size())) {
            ++file.damagedLines;
            continue;
        }
        // Makes every LogColumn a valid index: a 14-field line gets 8 empty fields at the end.
        fields.resize(kLogColumnCount);
        file.rows.push_back(fields);
    }
    return file;
}

namespace {

// The cause a failed line counts under, with a count of one.
FailReason ReasonOf(const std::vector<std::string>& row) {
    // Falls back to the result text when the code is empty, is not wholly a number, or says Passed
    // although the line failed.
    const std::string& field = row[ColOutcomeCode];
    int code = 0;
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), code);
    if (field.empty() || error != std::errc() || stop != field.data() + field.size() ||
        code == static_cast<int>(ResultCode::Passed))
        return {std::nullopt, row[ColResultText], 1};
    // A code newer than this program keeps the name its line gave it.
    std::string name(ResultCodeName(static_cast<ResultCode>(code)));
    if (!ResultCodeFromName(name)) name = row[ColOutcomeName].empty() ? "code " + field : row[ColOutcomeName];
    return {code, name, 1};
}

}  // namespace

DaySummary Summarize(const LogFile& file) {
    DaySummary s;
    s.damagedLines = file.damagedLines;
    std::map<uint32_t, int> seen;
    for (const auto& row : file.rows) {
        std::optional<uint32_t> serial;
        // Checked before anything is counted, so a line with a bad serial adds to neither attempts
        // nor passes. An empty serial is fine and just leaves the range alone.
        if (!row[ColSerial].empty() && !(serial = ParseSerialField(row[ColSerial]))) {
            ++s.damagedLines;
            continue;
        }
        ++s.attempts;
        if (row[ColResultCode] == "0") {
            ++s.passes;
        } else {
            // Lines are grouped by code and reason together, and a new cause goes to the end,
            // which keeps first-seen order.
            const FailReason reason = ReasonOf(row);
            auto it = s.failsByReason.begin();
            while (it != s.failsByReason.end() && (it->code != reason.code || it->reason != reason.reason)) ++it;
            if (it == s.failsByReason.end())
                s.failsByReason.push_back(reason);
            else
                ++it->count;
        }
        if (serial) {
            // For the first serial value_or supplies the serial itself, so it becomes both lowest
            // and highest.
            s.lowestSerial = std::min(*serial, s.lowestSerial.value_or(*serial));
            s.highestSerial = std::max(*serial, s.highestSerial.value_or(*serial));
            // Only the second sighting adds it, so a serial written five times is still listed
            // once.
            if (++seen[*serial] == 2) s.duplicates.push_back(*serial);
        }
    }
    return s;
}

std::string FormatSummary(const std::string& day, const DaySummary& s) {
    std::ostringstream out;
    out << "day: " << day << "\n";
    // A day with nothing but damaged lines does not stop here; it prints zero totals and the
    // damaged count.
    if (s.attempts == 0 && s.damagedLines == 0) {
        out << "no attempts\n";
        return out.str();
    }
    out << "attempts: " << s.attempts << "\n";
    out << "passes: " << s.passes << "\n";
    // Equals the sum of the reason counts, since Summarize files each attempt that did not pass
    // under one reason.
    out << "fails: " << (s.attempts - s.passes) << "\n";
    for (const FailReason& f : s.failsByReason) out << "  " << f.reason << ": " << f.count << "\n";
    out << "lowest serial: " << (s.lowestSerial ? SerialField(*s.lowestSerial) : "-") << "\n";
    out << "highest serial: " << (s.highestSerial ? SerialField(*s.highestSerial) : "-") << "\n";
    // The count comes first, then the serials: one duplicate prints as "duplicates: 1 00A3".
    out << "duplicates: " << s.duplicates.size();
    for (uint32_t d : s.duplicates) out << " " << SerialField(d);
    out << "\n";
    if (s.damagedLines) out << "damaged lines: " << s.damagedLines << "\n";
    return out.str();
}

}  // namespace records
