/*
 * Keeps what became of each leased serial number in a text file, one line per event, and mirrors
 * it in memory as blocks of numbers with states. Open locks the file and Load replays its lines
 * through ParseRecord, Check and Apply. Append puts a new record through the same Check, writes
 * and syncs the line FormatRecord makes, and only then calls Apply, so memory never runs ahead of
 * the disk. Only lines that end in a newline count: validLength_ marks where they stop, and Write
 * cuts off what lies beyond before it adds a line.
 */
#include "station/serials/serial_ledger.h"

#include "platform/records/serial_numbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace station {

namespace fs = std::filesystem;

namespace {

// The u8string tells the library that the bytes are UTF-8. From a plain string, Windows would read
// them in its own code page and open another name.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Always four upper-case digits, 10 as 000A, which is the one form ParseHex4 accepts.
std::string Hex4(uint16_t serial) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(serial));
    return text;
}

std::string RangesText(const std::vector<SerialRange>& ranges) {
    // The dash holds the place of an empty list, so that a line keeps its number of words and
    // ParseRecord can tell the fields by position.
    if (ranges.empty()) return "-";
    std::string text;
    for (const auto& r : ranges) {
        if (!text.empty()) text += ',';
        text += Hex4(r.first);
        if (r.last != r.first) text += "-" + Hex4(r.last);
    }
    return text;
}

// Ascending numbers as ranges: {1,2,3,5} -> 0001-0003,0005.
std::vector<SerialRange> AsRanges(const std::vector<uint16_t>& numbers) {
    std::vector<SerialRange> ranges;
    for (uint16_t n : numbers) {
        // The sum is an int, so after 0xFFFF it is 65536 and equals no number; in 16 bits it would
        // wrap to 0. A list that is not ascending still gives ranges, only not merged ones.
        if (!ranges.empty() && ranges.back().last + 1 == n)
            ranges.back().last = n;
        else
            ranges.push_back({n, n});
    }
    return ranges;
}

std::optional<uint16_t> ParseHex4(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    // from_chars would accept lower case and stop quietly at the first bad character, so the
    // digits are tested beforehand and the conversion below cannot fail.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return static_cast<uint16_t>(value);
}

// "-" is no ranges. Each range as written: first <= last.
std::optional<std::vector<SerialRange>> ParseRanges(std::string_view text) {
    std::vector<SerialRange> ranges;
    if (text == "-") return ranges;
    while (true) {
        // For "0001-0003,0005" the first turn takes 0001-0003 and the second takes 0005, which has
        // no dash and so ends where it starts. A comma at the end leaves an empty item, which
        // ParseHex4 refuses. Whether the ranges are in order is left to Check.
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t dash = item.find('-');
        const auto first = ParseHex4(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : ParseHex4(item.substr(dash + 1));
        if (!first || !last || *first > *last) return std::nullopt;
        ranges.push_back({*first, *last});
        if (comma == std::string_view::npos) return ranges;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::vector<uint16_t>> ParseNumbers(std::string_view text) {
    const auto ranges = ParseRanges(text);
    if (!ranges) return std::nullopt;
    // The counter below is wider than the numbers on purpose: a 16-bit one could never pass
    // 0xFFFF, and a range ending there would loop for ever.
    std::vector<uint16_t> numbers;
    for (const auto& r : *ranges)
        for (uint32_t n = r.first; n <= r.last; ++n) numbers.push_back(static_cast<uint16_t>(n));
    return numbers;
}

std::optional<int64_t> ParseLeaseId(std::string_view text) {
    // Zero, signs and leading zeros are refused, so each id has one spelling. The largest int64_t
    // has 19 digits; a larger number of the same length, such as 9999999999999999999, is caught by
    // the error from from_chars.
    if (text.empty() || text.size() > 19 || text[0] == '0') return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at every single space, so two in a row give an empty word: "take 7  000A" has four words
// and is no record. The words point into the line, which must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        words.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    return words;
}

bool StrictlyAscending(const std::vector<uint16_t>& numbers) {
    // Looks for a neighbour that is not larger than the one before, so {1,2,2} fails as well as
    // {2,1}. An empty list passes, and callers that need numbers test for that themselves.
    return std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) == numbers.end();
}

const char* StateName(SerialState state) {
    switch (state) {
    case SerialState::Free:
        return "free";
    case SerialState::Taken:
        return "taken";
    case SerialState::Used:
        return "used";
    case SerialState::Gap:
        return "a gap";
    case SerialState::Returning:
        return "going back";
    case SerialState::Returned:
        return "returned";
    case SerialState::Kept:
        return "kept by the server";
    }
    return "?";
}

// A line for a message: printable, not too long.
std::string Quoted(const std::string& line) {
    std::string shown;
    // Bytes above 0x7F are shown as '?' whether char is signed or not: as negative values they
    // fail the first test, as positive ones the second.
    for (char c : line.substr(0, 80)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (line.size() > 80) shown += "...";
    return "\"" + shown + "\"";
}

// Why a ledger with a bad line is refused.
std::string Damaged(const std::string& path, int number, const std::string& what) {
    std::string message = "serial ledger " + path + ", line " + std::to_string(number) + ": ";
    message += what;
    message += "; no serial number goes out until the file is mended";
    return message;
}

}  // namespace

// The open file, locked against a second opener, appended to with one write
// per record and synced.
struct SerialLedger::File {
    // Open's answer for a path that is there but no regular file.
    static constexpr int kNotAFile = -1;

    int fd = -1;
    ~File() { Close(); }
    void Close() {
        if (fd < 0) return;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);  // drops the lock too
#endif
        // Forgetting the descriptor keeps the destructor from closing the same number again after
        // the system has given it to another file.
        fd = -1;
    }

    // Opens (create: makes a new file, failing when one is there). Returns
    // the errno, 0 when open.
    int Open(const std::string& path, bool create) {
        Close();
#ifdef _WIN32
        // Others may read it but not write it while we have it.
        const std::wstring wpath = PathOf(path).wstring();
        // Binary mode keeps a newline one byte, so validLength_, counted from what was written,
        // agrees with the file's real length.
        const int flags = _O_RDWR | _O_APPEND | _O_BINARY | (create ? _O_CREAT | _O_EXCL : 0);
        const errno_t failed = _wsopen_s(&fd, wpath.c_str(), flags, _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (failed != 0) fd = -1;
        return failed;
#else
        // Appending puts every write at the current end, also right after a cut. O_CLOEXEC keeps
        // the descriptor out of programs started from here, which would otherwise hold the lock on
        // after this one closed the file.
        const int flags = O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
        fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) return errno;
        // The error is kept in a variable of its own, since the Close below may change errno. A
        // lock held elsewhere becomes EBUSY, the value SerialLedger::Open words as in use.
        int failed = 0;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            failed = errno;
        else if (!S_ISREG(st.st_mode))
            failed = kNotAFile;  // a FIFO or a device would be read for ever
        else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            failed = errno == EWOULDBLOCK ? EBUSY : errno;
        if (failed != 0) Close();
        return failed;
#endif
    }

    bool ReadAll(std::string& out) {
        out.clear();
        char buffer[65536];
#ifdef _WIN32
        if (_lseeki64(fd, 0, SEEK_SET) != 0) return false;
        for (;;) {
            const int n = _read(fd, buffer, sizeof buffer);
            if (n < 0) return false;
            if (n == 0) return true;
            out.append(buffer, static_cast<size_t>(n));
        }
#else
        // A read may bring less than the buffer holds before the file ends, so only a read of zero
        // bytes ends the loop.
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            out.append(buffer, static_cast<size_t>(n));
            at += n;
        }
#endif
    }

    bool Cut(uint64_t length) {
#ifdef _WIN32
        return _chsize_s(fd, static_cast<__int64>(length)) == 0;
#else
        return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
#endif
    }

    // On false, a part of the bytes may already be in the file; Write has to cut it off again.
    bool WriteAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
#ifdef _WIN32
            const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
#endif
            // Zero bytes written counts as a failure too, or the loop would never end.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // A take that had only reached the system's cache could vanish in a power cut, and its number
    // would go out a second time.
    bool Sync() {
#ifdef _WIN32
        return _commit(fd) == 0;
#else
        return ::fsync(fd) == 0;
#endif
    }
};

namespace {

// The file's new name survives a power cut once its folder is synced
// (Windows keeps names in its own journal).
bool SyncFolder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
    // A ledger path without a folder has an empty parent, which means the current directory.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
#else
    return true;
#endif
}

}  // namespace

std::string LedgerFileIn(const std::string& folder) {
    if (folder.empty()) return kLedgerFileName;
    const char last = folder.back();
    // Either separator at the end is accepted as it stands, so none is doubled.
    if (last == '/' || last == '\\') return folder + kLedgerFileName;
    return folder + static_cast<char>(fs::path::preferred_separator) + kLedgerFileName;
}

bool IsLedgerJobName(const std::string& job) {
    if (job.empty() || job.size() > 64) return false;
    // The name is one word of the lease line. A space in it would change the word count, and
    // ParseRecord would refuse the line at the next start.
    return std::all_of(job.begin(), job.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool LedgerBlock::Holds(uint16_t serial) const {
    // A lease may span reserved numbers, but the block does not hold them: StateOf gives nothing
    // for them, so Check refuses any record that names one.
    if (records::IsReservedSerial16(serial)) return false;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const SerialRange& r) { return r.first <= serial && serial <= r.last; });
}

std::optional<SerialState> LedgerBlock::StateOf(uint16_t serial) const {
    if (!Holds(serial)) return std::nullopt;
    const auto it = states.find(serial);
    // The states map has entries only for numbers that have left Free, so a held number without an
    // entry is free.
    return it == states.end() ? SerialState::Free : it->second;
}

std::vector<uint16_t> LedgerBlock::Numbers(SerialState state) const {
    std::vector<uint16_t> numbers;
    if (state != SerialState::Free) {
        for (const auto& [serial, s] : states)
            if (s == state) numbers.push_back(serial);
        return numbers;
    }
    // Free numbers have no entries and must be found by walking the ranges. They come out
    // ascending because Check admits only ranges in order, and a Return record made from them
    // needs that order.
    for (const auto& r : ranges)
        for (uint32_t n = r.first; n <= r.last; ++n) {
            const auto serial = static_cast<uint16_t>(n);
            if (!records::IsReservedSerial16(serial) && !states.count(serial)) numbers.push_back(serial);
        }
    return numbers;
}

size_t LedgerBlock::Count(SerialState state) const {
    // Apply keeps this count up to date, so no walk over the block is needed.
    if (state == SerialState::Free) return free;
    return static_cast<size_t>(
        std::count_if(states.begin(), states.end(), [&](const auto& entry) { return entry.second == state; }));
}

std::optional<uint16_t> LedgerBlock::FirstFree() const {
    // Spares the walk through a used-up block. SerialBlocks::Take tests only free and then uses
    // the result unasked, so free must agree with the states.
    if (free == 0) return std::nullopt;
    for (const auto& r : ranges)
        for (uint32_t n = r.first; n <= r.last; ++n) {
            const auto serial = static_cast<uint16_t>(n);
            if (!records::IsReservedSerial16(serial) && !states.count(serial)) return serial;
        }
    return std::nullopt;
}

LedgerRecord LedgerRecord::Lease(int64_t lease, std::string job, std::vector<SerialRange> ranges) {
    LedgerRecord r;
    r.kind = Kind::Lease;
    r.lease = lease;
    r.job = std::move(job);
    r.ranges = std::move(ranges);
    return r;
}

LedgerRecord LedgerRecord::Take(int64_t lease, uint16_t serial) {
    LedgerRecord r;
    r.kind = Kind::Take;
    r.lease = lease;
    r.serial = serial;
    return r;
}

LedgerRecord LedgerRecord::Used(int64_t lease, uint16_t serial) {
    LedgerRecord r = Take(lease, serial);
    r.kind = Kind::Used;
    return r;
}

LedgerRecord LedgerRecord::Return(int64_t lease, std::vector<uint16_t> numbers) {
    LedgerRecord r;
    r.kind = Kind::Return;
    r.lease = lease;
    r.numbers = std::move(numbers);
    return r;
}

LedgerRecord LedgerRecord::Returned(int64_t lease, std::vector<uint16_t> returned, std::vector<uint16_t> kept) {
    // In a Returned record, numbers holds what the server took back and kept holds the others.
    LedgerRecord r = Return(lease, std::move(returned));
    r.kind = Kind::Returned;
    r.kept = std::move(kept);
    return r;
}

// Writes the form ParseRecord reads back. For lease 7 with 1, 2 and 3 returned and 5 kept, the
// line is "returned 7 0001-0003 kept 0005".
std::string FormatRecord(const LedgerRecord& record) {
    const std::string lease = std::to_string(record.lease);
    switch (record.kind) {
    case LedgerRecord::Kind::Lease:
        return "lease " + lease + " " + record.job + " " + RangesText(record.ranges);
    case LedgerRecord::Kind::Take:
        return "take " + lease + " " + Hex4(record.serial);
    case LedgerRecord::Kind::Used:
        return "used " + lease + " " + Hex4(record.serial);
    case LedgerRecord::Kind::Return:
        return "return " + lease + " " + RangesText(AsRanges(record.numbers));
    case LedgerRecord::Kind::Returned:
        return "returned " + lease + " " + RangesText(AsRanges(record.numbers)) + " kept " +
               RangesText(AsRanges(record.kept));
    }
    return {};
}

std::optional<LedgerRecord> ParseRecord(const std::string& line) {
    const auto words = Words(line);
    // The shortest records have three words, so the id and the field after it can be read without
    // another test. Each kind below also wants its exact count, and a surplus word makes the line
    // unreadable.
    if (words.size() < 3) return std::nullopt;
    const auto lease = ParseLeaseId(words[1]);
    if (!lease) return std::nullopt;
    const std::string_view kind = words[0];
    if ((kind == "take" || kind == "used") && words.size() == 3) {
        const auto serial = ParseHex4(words[2]);
        if (!serial) return std::nullopt;
        return kind == "take" ? LedgerRecord::Take(*lease, *serial) : LedgerRecord::Used(*lease, *serial);
    }
    if (kind == "lease" && words.size() == 4) {
        const auto ranges = ParseRanges(words[3]);
        // A lease without ranges, written as "-", is not a record, while the two lists of a
        // returned line may each be "-".
        if (!ranges || ranges->empty() || !IsLedgerJobName(std::string(words[2]))) return std::nullopt;
        return LedgerRecord::Lease(*lease, std::string(words[2]), *ranges);
    }
    if (kind == "return" && words.size() == 3) {
        auto numbers = ParseNumbers(words[2]);
        if (!numbers || numbers->empty()) return std::nullopt;
        return LedgerRecord::Return(*lease, std::move(*numbers));
    }
    if (kind == "returned" && words.size() == 5 && words[3] == "kept") {
        auto returned = ParseNumbers(words[2]);
        auto kept = ParseNumbers(words[4]);
        if (!returned || !kept) return std::nullopt;
        return LedgerRecord::Returned(*lease, std::move(*returned), std::move(*kept));
    }
    return std::nullopt;
}

SerialLedger::SerialLedger(std::string path, std::unique_ptr<File> file)
    : path_(std::move(path)), file_(std::move(file)) {}

// Defined here, where File is a complete type, because the unique_ptr that owns it has to be able
// to delete it.
SerialLedger::~SerialLedger() = default;

std::unique_ptr<SerialLedger> SerialLedger::Open(const std::string& path, std::string& error) {
    const fs::path where = PathOf(path);
    const fs::path folder = where.parent_path();
    auto file = std::make_unique<File>();
    int failure = file->Open(path, false);
    bool made = false;
    // Only a missing file leads to making one. Any other failure is reported below, so a ledger
    // that is there but cannot be opened is never replaced by an empty one.
    if (failure == ENOENT) {
        std::error_code ec;
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) {
                error = "cannot make the folder of the serial ledger " + path + ": " + ec.message();
                return nullptr;
            }
            SyncFolder(folder.parent_path());
        }
        // Creating fails when the file has appeared in the meantime, so made is true only for the
        // one opener that really made it.
        failure = file->Open(path, true);
        made = failure == 0;
        if (failure == EEXIST) failure = file->Open(path, false);  // another opener made it first
    }
    if (failure == EBUSY) {
        error = "the serial ledger " + path + " is in use by another program";
        return nullptr;
    }
#ifdef _WIN32
    // A file another program has open for writing looks the same as one we
    // may not write.
    if (std::error_code ec; failure == EACCES && fs::exists(where, ec)) {
        error = "the serial ledger " + path + " is in use by another program, or may not be written";
        return nullptr;
    }
#endif
    // This value is not an errno and has no system text, so it is handled before the general case.
    if (failure == File::kNotAFile) {
        error = "the serial ledger " + path + " is not a file";
        return nullptr;
    }
    if (failure != 0) {
        error = "cannot open the serial ledger " + path + ": " + ErrnoText(failure);
        return nullptr;
    }
    // If the new name were lost in a power cut, all records written under it would go too, and the
    // next start would begin with an empty ledger.
    if (made && !SyncFolder(folder)) {
        error = "cannot sync the folder of the serial ledger " + path + ": " + ErrnoText(errno);
        return nullptr;
    }
    std::string content;
    if (!file->ReadAll(content)) {
        error = "cannot read the serial ledger " + path + ": " + ErrnoText(errno);
        return nullptr;
    }
    // The ledger owns the file from here on, so when Load fails, returning null also closes the
    // file and gives up the lock.
    std::unique_ptr<SerialLedger> ledger(new SerialLedger(path, std::move(file)));
    if (!ledger->Load(content, error)) return nullptr;
    return ledger;
}

bool SerialLedger::Load(const std::string& content, std::string& error) {
    // For "A\nB\nhal" the last newline is at 3, so validLength_ is 4 of 7 bytes and cutFirst_ is
    // set. Dropping the tail loses nothing that was acted on, since Append reports success only
    // after the whole line is synced. The cut waits for the next Write, so a ledger refused
    // further down is left untouched.
    const size_t end = content.rfind('\n');
    validLength_ = end == std::string::npos ? 0 : end + 1;
    cutFirst_ = validLength_ != content.size();
    if (validLength_ == 0) {
        // New, or its first line was cut short: nothing was ever recorded.
        if (!Write(kLedgerFirstLine)) {
            error = error_;
            return false;
        }
        return true;
    }
    size_t at = 0;
    for (int number = 1; at < validLength_; ++number) {
        // A newline is always found, because the last byte before validLength_ is one.
        const size_t eol = content.find('\n', at);
        std::string line = content.substr(at, eol - at);
        at = eol + 1;
        // Lets a ledger saved with CRLF line ends load. The position has already moved on by the
        // full line, so the offsets stay right.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1) {
            if (line != kLedgerFirstLine) {
                error =
                    Damaged(path_, number,
                            Quoted(line) + " is not the first line of a serial ledger (\"" + kLedgerFirstLine + "\")");
                return false;
            }
            continue;
        }
        const auto record = ParseRecord(line);
        if (!record) {
            // One bad line refuses the whole ledger. Were a take skipped instead, its number would
            // count as free and go out again.
            error = Damaged(path_, number, Quoted(line) + " is not a record");
            return false;
        }
        // Each line is judged by the state the lines before it left, so a used line is valid only
        // after its take.
        if (const std::string why = Check(*record); !why.empty()) {
            error = Damaged(path_, number, Quoted(line) + " makes no sense after the lines before it: " + why);
            return false;
        }
        Apply(*record);
    }
    // Whatever the process that wrote them handed out and never confirmed.
    for (auto& [lease, block] : blocks_)
        for (auto& [serial, state] : block.states)
            if (state == SerialState::Taken) state = SerialState::Gap;
    // Gaps are marked after the last line, because Check expects Taken when a used line follows
    // its take. They exist in memory only: no record is written for them, and each start works
    // them out anew from the same lines.
    return true;
}

// Gives an empty string when the record fits, otherwise the reason, and changes nothing. Load and
// Append both ask here, so a line is held to the same rules when written and when read.
std::string SerialLedger::Check(const LedgerRecord& record) const {
    const std::string lease = "lease " + std::to_string(record.lease);
    if (record.lease <= 0) return "no lease id";
    const auto it = blocks_.find(record.lease);
    if (record.kind == LedgerRecord::Kind::Lease) {
        if (it != blocks_.end()) return lease + " is there already";
        if (!IsLedgerJobName(record.job)) return "the job name " + Quoted(record.job) + " is not one word";
        if (record.ranges.empty()) return lease + " has no numbers";
        for (size_t i = 0; i < record.ranges.size(); ++i) {
            if (record.ranges[i].first > record.ranges[i].last) return lease + ": a range ends before it starts";
            // Ranges may touch but not share a number: 0001-0003 and 0004-0006 pass, 0001-0005 and
            // 0005-0009 do not. Otherwise one number would be counted twice in the block's size.
            if (i > 0 && record.ranges[i - 1].last >= record.ranges[i].first)
                return lease + ": its ranges overlap or are out of order";
        }
        LedgerBlock block;
        block.ranges = record.ranges;
        bool holdsOne = false;
        // Holders are kept by job, so two jobs may have the same number but two leases of one job
        // may not. Numbers sent back are no longer held and may come again in a later lease.
        const auto holders = holders_.find(record.job);
        for (const auto& r : record.ranges)
            for (uint32_t n = r.first; n <= r.last; ++n) {
                const auto serial = static_cast<uint16_t>(n);
                if (records::IsReservedSerial16(serial)) continue;
                holdsOne = true;
                if (holders == holders_.end()) continue;
                if (const auto held = holders->second.find(serial); held != holders->second.end())
                    return lease + ": " + Hex4(serial) + " is held by lease " + std::to_string(held->second);
            }
        // Such a block would have size 0 and never give a number.
        if (!holdsOne) return lease + " holds only reserved numbers";
        return {};
    }
    if (it == blocks_.end()) return "no " + lease;
    const LedgerBlock& block = it->second;
    auto expect = [&](uint16_t serial, SerialState wanted) -> std::string {
        const auto state = block.StateOf(serial);
        if (!state) return Hex4(serial) + " is not in " + lease;
        // Reads, for example, "000A of lease 7 is used, not taken".
        if (*state != wanted)
            return Hex4(serial) + " of " + lease + " is " + StateName(*state) + ", not " + StateName(wanted);
        return {};
    };
    // A number goes from Free to Taken to Used, or from Free to Returning and then to Returned or
    // Kept. No record leads out of Gap, so a number whose run was never confirmed stays out of
    // use.
    switch (record.kind) {
    case LedgerRecord::Kind::Take:
        return expect(record.serial, SerialState::Free);
    case LedgerRecord::Kind::Used:
        return expect(record.serial, SerialState::Taken);
    case LedgerRecord::Kind::Return:
        // Strict order also rules out a number listed twice. The state test below would miss that,
        // as nothing changes while checking.
        if (record.numbers.empty() || !StrictlyAscending(record.numbers)) return lease + ": nothing to return";
        for (uint16_t serial : record.numbers)
            if (auto why = expect(serial, SerialState::Free); !why.empty()) return why;
        return {};
    case LedgerRecord::Kind::Returned: {
        if (!StrictlyAscending(record.numbers) || !StrictlyAscending(record.kept))
            return lease + ": the answer's numbers are out of order";
        if (record.numbers.empty() && record.kept.empty()) return lease + ": an answer about no numbers";
        for (const auto* list : {&record.numbers, &record.kept})
            for (uint16_t serial : *list)
                if (auto why = expect(serial, SerialState::Returning); !why.empty()) return why;
        // The intersection needs both lists sorted, which the order test above has made sure of.
        std::vector<uint16_t> both;
        std::set_intersection(record.numbers.begin(), record.numbers.end(), record.kept.begin(), record.kept.end(),
                              std::back_inserter(both));
        if (!both.empty()) return Hex4(both.front()) + " is both returned and kept";
        return {};
    }
    case LedgerRecord::Kind::Lease:
        break;
    }
    return {};
}

// Expects a record that Check has passed and does not look again; a lease that is not there would
// throw at the lookup below.
void SerialLedger::Apply(const LedgerRecord& record) {
    if (record.kind == LedgerRecord::Kind::Lease) {
        LedgerBlock& block = blocks_[record.lease];
        block.lease = record.lease;
        block.job = record.job;
        block.ranges = record.ranges;
        auto& holders = holders_[record.job];
        for (const auto& r : record.ranges)
            for (uint32_t n = r.first; n <= r.last; ++n) {
                const auto serial = static_cast<uint16_t>(n);
                if (records::IsReservedSerial16(serial)) continue;
                holders[serial] = record.lease;
                // Counts only the numbers that can go out, so the quarter at which SerialBlocks
                // asks for more leaves the reserved ones aside.
                ++block.size;
            }
        block.free = block.size;
        return;
    }
    LedgerBlock& block = blocks_.at(record.lease);
    auto set = [&](uint16_t serial, SerialState state) {
        // emplace changes nothing when an entry exists. Only the first move out of Free adds one
        // and lowers the count: in a block of 10, a take leaves 9 free and the used that follows
        // still 9.
        auto [it, added] = block.states.emplace(serial, state);
        if (added) {
            --block.free;
        } else {
            it->second = state;
        }
    };
    switch (record.kind) {
    case LedgerRecord::Kind::Take:
        set(record.serial, SerialState::Taken);
        break;
    case LedgerRecord::Kind::Used:
        set(record.serial, SerialState::Used);
        break;
    case LedgerRecord::Kind::Return:
        for (uint16_t serial : record.numbers) {
            set(serial, SerialState::Returning);
            // The server may have the number back even if its answer never arrives, and may lease
            // it out again. A holder left here would make Check refuse that block.
            holders_[block.job].erase(serial);
        }
        break;
    case LedgerRecord::Kind::Returned:
        for (uint16_t serial : record.numbers) set(serial, SerialState::Returned);
        for (uint16_t serial : record.kept) set(serial, SerialState::Kept);
        break;
    case LedgerRecord::Kind::Lease:
        break;
    }
}

bool SerialLedger::Append(const LedgerRecord& record) {
    if (std::string why = Check(record); !why.empty()) {
        error_ = "not recorded in " + path_ + ": " + why;
        return false;
    }
    // A failed write returns before Apply, so the number keeps its old state and the caller must
    // not use it.
    if (!Write(FormatRecord(record))) return false;
    Apply(record);
    return true;
}

bool SerialLedger::Write(const std::string& line) {
    // A line cut short, by a crash or a failed write, goes before the next.
    if (cutFirst_) {
        // The file is open for appending, so the new line would be joined to the unfinished one:
        // "take 7 00" and "take 7 000A" would become a single line that Load refuses.
        if (!file_->Cut(validLength_)) {
            error_ = "cannot cut the unfinished last line of the serial ledger " + path_ + ": " + ErrnoText(errno);
            return false;
        }
        cutFirst_ = false;
    }
    // The newline goes last, so a line without one is known to be incomplete.
    const std::string bytes = line + "\n";
    // validLength_ moves only after the sync. When that fails, even a line written in full is cut
    // off again, or the next Load would replay a record that memory never applied.
    if (file_->WriteAll(bytes) && file_->Sync()) {
        validLength_ += bytes.size();
        return true;
    }
    // The text is made before the cut, which may set errno itself.
    error_ = "cannot write the serial ledger " + path_ + ": " + ErrnoText(errno);
    // Whatever part went in never counts: cut it now, or before the next.
    cutFirst_ = !(file_->Cut(validLength_) && file_->Sync());
    // If the cut failed too, cutFirst_ stays set and the next Write must manage it before it adds
    // anything.
    return false;
}

}  // namespace station
