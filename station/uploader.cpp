#include "station/uploader.h"

#include "platform/files.h"
#include "platform/records/production_log.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

namespace station {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Bytes of a batch beyond its attempts: {"attempts":[ ... ]} and the commas.
constexpr size_t kBatchFrame = 16;

// "2026-12-15.csv"
bool IsDayFileName(const std::string& name) {
    if (name.size() != 14 || name.compare(10, 4, ".csv") != 0 || name[4] != '-' || name[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

std::string NameOf(const fs::path& path) {
    const auto u8 = path.filename().u8string();
    return std::string(u8.begin(), u8.end());
}

// The day files of the log folder, oldest first.
std::vector<std::string> DayFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = NameOf(it->path());
        std::error_code typeError;
        if (IsDayFileName(name) && it->is_regular_file(typeError)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One line of a day file as the walk hands it on.
struct JournalLine {
    std::string text;     // without its line end
    bool crlf = false;    // ended by CR LF, as every line the log writes
    JournalPosition end;  // just past it
};

// Goes through the complete lines after `from`, file after file, and hands
// each to `visit` until it returns false. Day files' header lines are left
// out; a file whose first line is no header is not a log and left out
// whole. The last file's unfinished last line ends the walk; an earlier
// file's never will be finished and is handed on (without crlf).
void Walk(const fs::path& folder, const JournalPosition& from, const std::function<bool(const JournalLine&)>& visit) {
    const std::vector<std::string> files = DayFiles(folder);
    auto first = std::lower_bound(files.begin(), files.end(), from.file);
    for (auto it = first; it != files.end(); ++it) {
        const bool last = it + 1 == files.end();
        std::ifstream in(folder / platform::PathFromUtf8(*it), std::ios::binary);
        if (!in) continue;
        uint64_t offset = *it == from.file ? from.offset : 0;
        if (offset > 0) {
            // A position not just after a line end belongs to some other
            // content of this file: read it again from the start (what the
            // server has, it keeps once).
            char before = 0;
            in.seekg(static_cast<std::streamoff>(offset - 1));
            if (!in.get(before) || before != '\n') {
                in.clear();
                offset = 0;
            }
        }
        in.seekg(static_cast<std::streamoff>(offset));
        std::string pending;  // read, not yet handed on
        uint64_t pendingAt = offset;
        bool headerChecked = offset > 0;
        bool notALog = false;
        std::vector<char> chunk(kReadChunk);
        while (!notALog) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto got = static_cast<size_t>(in.gcount());
            if (got == 0) break;
            pending.append(chunk.data(), got);
            size_t start = 0;
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                JournalLine line;
                line.text = pending.substr(start, nl - start);
                line.crlf = !line.text.empty() && line.text.back() == '\r';
                if (line.crlf) line.text.pop_back();
                line.end = {*it, pendingAt + nl + 1};
                if (!headerChecked) {
                    headerChecked = true;
                    if (!records::IsLogHeader(line.text)) {
                        notALog = true;
                        break;
                    }
                    continue;
                }
                if (!visit(line)) return;
            }
            pending.erase(0, start);
            pendingAt += start;
        }
        if (notALog || pending.empty()) continue;
        if (last) return;
        if (!headerChecked) continue;
        if (!visit({pending, false, {*it, pendingAt + pending.size()}})) return;
    }
}

bool IsUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && platform::HexDigitValue(text[i]) < 0) return false;
    }
    return true;
}

template <class Int>
bool ParseInt(const std::string& field, Int& out, Int min, Int max) {
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, out);
    return !field.empty() && error == std::errc() && stop == end && out >= min && out <= max;
}

template <class Int>
bool ParseOptional(const std::string& field, std::optional<Int>& out, Int min, Int max) {
    if (field.empty()) return true;
    Int value{};
    if (!ParseInt(field, value, min, max)) return false;
    out = value;
    return true;
}

enum class LineKind { Attempt, OlderWidth, NoJob, Damaged };

// A log line as the attempt it records.
LineKind ReadAttempt(const JournalLine& line, Attempt& a) {
    std::vector<std::string> f;
    if (!line.crlf || !records::ParseCsvLine(line.text, f) || !records::IsLogWidth(f.size())) return LineKind::Damaged;
    if (f.size() < records::kLogColumnCount) return LineKind::OlderWidth;
    using namespace records;
    if (f[ColJob].empty()) return LineKind::NoJob;
    a = Attempt{};
    a.attemptId = f[ColAttemptId];
    a.job = f[ColJob];
    a.program = f[ColProgram];
    a.programVersion = f[ColProgramVersion];
    a.timestamp = f[ColTimestamp];
    a.outcomeName = f[ColOutcomeName];
    a.host = f[ColHost];
    a.devicePath = f[ColDevicePath];
    a.vidPid = f[ColVidPid];
    a.imageFile = f[ColImageFile];
    a.imageCrc32 = f[ColImageCrc32];
    a.imageSha256 = f[ColImageSha256];
    a.resultText = f[ColResultText];
    a.outcomeStep = f[ColOutcomeStep];
    a.outcomeDetail = f[ColOutcomeDetail];
    if (!f[ColSerial].empty()) a.serial = ParseSerialField(f[ColSerial]);
    const bool ok = IsUuid(a.attemptId) && !a.program.empty() && !a.outcomeName.empty() &&
                    (f[ColSerial].empty() || a.serial) &&
                    ParseInt<int64_t>(f[ColDurationMs], a.durationMs, 0, std::numeric_limits<int64_t>::max()) &&
                    ParseInt(f[ColOutcomeCode], a.outcomeCode, 0, 9999) && ParseOptional(f[ColSlot], a.slot, 0, 64) &&
                    ParseOptional(f[ColResultCode], a.resultCode, -1000000, 1000000) &&
                    ParseOptional(f[ColTimesLeft], a.timesLeft, -1000000, 1000000);
    if (!ok) return LineKind::Damaged;
    for (char& c : a.attemptId) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return LineKind::Attempt;
}

struct Batch {
    std::vector<Attempt> attempts;
    JournalPosition end;  // past the last line taken, sent or passed over
    size_t skipped = 0, damaged = 0;
};

Batch CollectBatch(const fs::path& folder, const JournalPosition& from, size_t maxAttempts, size_t maxBytes) {
    Batch batch;
    batch.end = from;
    size_t bytes = kBatchFrame;
    Walk(folder, from, [&](const JournalLine& line) {
        Attempt a;
        switch (ReadAttempt(line, a)) {
        case LineKind::Attempt: {
            const size_t size = AttemptJson(a).size() + 1;
            // A single attempt goes even when it alone is larger.
            if (!batch.attempts.empty() && (batch.attempts.size() >= maxAttempts || bytes + size > maxBytes))
                return false;
            bytes += size;
            batch.attempts.push_back(std::move(a));
            break;
        }
        case LineKind::OlderWidth:
        case LineKind::NoJob:
            ++batch.skipped;
            break;
        case LineKind::Damaged:
            ++batch.damaged;
            break;
        }
        batch.end = line.end;
        return true;
    });
    return batch;
}

size_t CountWaiting(const fs::path& folder, const JournalPosition& from) {
    size_t count = 0;
    Walk(folder, from, [&](const JournalLine& line) {
        Attempt a;
        count += ReadAttempt(line, a) == LineKind::Attempt;
        return true;
    });
    return count;
}

std::string PositionText(const JournalPosition& p) { return p.file + " " + std::to_string(p.offset) + "\n"; }

// The saved position; nothing when there is no file or it makes no sense.
std::optional<JournalPosition> ParsePosition(const std::string& text) {
    const size_t space = text.find(' ');
    if (space == std::string::npos || text.empty() || text.back() != '\n') return std::nullopt;
    JournalPosition p;
    p.file = text.substr(0, space);
    const std::string number = text.substr(space + 1, text.size() - space - 2);
    if (!IsDayFileName(p.file) || !ParseInt<uint64_t>(number, p.offset, 0, std::numeric_limits<uint64_t>::max()))
        return std::nullopt;
    return p;
}

}  // namespace

Uploader::Uploader(LineClient& client, UploaderOptions options, std::shared_ptr<Waiter> waiter, WallClock now)
    : client_(client), options_(std::move(options)), waiter_(std::move(waiter)), now_(std::move(now)) {
    if (!waiter_) waiter_ = MakeWaiter();
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

Uploader::~Uploader() { Stop(); }

JournalPosition Uploader::SavedPosition() const {
    const fs::path path = platform::PathFromUtf8(options_.logFolder) / kUploadPositionFile;
    std::ifstream in(path, std::ios::binary);
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return ParsePosition(text).value_or(JournalPosition{});
}

Uploader::Round Uploader::SendRound() {
    const fs::path folder = platform::PathFromUtf8(options_.logFolder);
    if (!positionLoaded_) {
        // No file, or one that makes no sense: from the first day on. The
        // server keeps each attempt once, so sending again costs only time.
        position_ = SavedPosition();
        positionLoaded_ = true;
    }
    size_t limit = options_.maxBatchAttempts;
    Round round = Round::Done;
    while (!stop_) {
        const Batch batch = CollectBatch(folder, position_, limit, options_.maxBatchBytes);
        if (batch.end == position_) break;  // nothing new
        if (!batch.attempts.empty()) {
            const CallResult<UploadReceipt> sent = client_.UploadAttempts(batch.attempts);
            const int http = sent.status.httpStatus;
            std::lock_guard<std::mutex> lock(statusMutex_);
            if (sent.Ok()) {
                status_.lastSuccess = now_();
                status_.unreachableSince.reset();
            } else if (sent.status.state == CallState::Refused && (http == 400 || http == 413)) {
                if (batch.attempts.size() > 1) {
                    // Which line is wrong: half as many, until it goes alone.
                    limit = std::max<size_t>(1, batch.attempts.size() / 2);
                    continue;
                }
                ++status_.refusedLines;
                status_.lastError =
                    "attempt " + batch.attempts.front().attemptId + " set aside: " + sent.status.message;
            } else {
                // Not there, not answering sense, or not taking this
                // station: the lines wait.
                status_.lastError = sent.status.message;
                if (!status_.unreachableSince) status_.unreachableSince = now_();
                round = Round::TryLater;
                break;
            }
        }
        position_ = batch.end;
        limit = options_.maxBatchAttempts;
        const bool saved = platform::ReplaceFileContent(folder / kUploadPositionFile, PositionText(position_));
        std::lock_guard<std::mutex> lock(statusMutex_);
        status_.skippedLines += batch.skipped;
        status_.damagedLines += batch.damaged;
        // Sent again after a restart, then; the server stores nothing twice.
        if (!saved) status_.lastError = "the upload position cannot be saved in " + options_.logFolder;
    }
    const size_t waiting = CountWaiting(folder, position_);
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.linesWaiting = waiting;
    return round;
}

bool Uploader::UploadPending() {
    std::lock_guard<std::mutex> round(roundMutex_);
    // Errors of this round replace those of the last.
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        status_.lastError.clear();
    }
    return SendRound() == Round::Done;
}

void Uploader::Run() {
    std::chrono::milliseconds retry = options_.firstRetry;
    while (!stop_) {
        const bool done = UploadPending();
        if (stop_) break;
        retrying_ = !done;
        waiter_->WaitFor(done ? options_.recheck : retry);
        retry = done ? options_.firstRetry : std::min(retry * 2, options_.maxRetry);
    }
}

void Uploader::Start() {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void Uploader::Stop() {
    stop_ = true;
    waiter_->Wake();
    if (thread_.joinable()) thread_.join();
}

void Uploader::Notify() {
    if (!retrying_) waiter_->Wake();
}

UploaderStatus Uploader::Status() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return status_;
}

}  // namespace station
