// The station's own record of the serial numbers it holds from the line: a
// text file beside config.ini that makes the numbering crash-safe.
//
// The file only grows, one record per line, and every record is synced to
// disk (the folder too when the file is made) before the caller may act on
// it. A kill or a power cut at any moment therefore leaves every record the
// caller acted on, plus at most a last line cut short: that record never
// took effect (its caller got no answer), so it is ignored and cut off
// before the next record goes in. Any other line that cannot be read, or
// that does not make sense after the ones before it, refuses the whole file:
// a guess could hand a number out twice.
//
//   rv31k508-line-serials 1                    the first line
//   lease 41 mouse-2026-12 0100-011F,0121      a block: lease id, job, ranges
//   take 41 0100                               a number goes out (written first)
//   used 41 0100                               its run finished with it
//   return 41 0105-011F,0121                   these go back (written before asking)
//   returned 41 0105-011F kept 0121            what the server took back; "-" for none
//
// Numbers are four upper-case hex digits, a set of them comma-separated
// ranges. A number is in one of the states below, per block; a number
// taken and never confirmed used by a process that went away is a gap (it
// may or may not be in a device; the attempt records tell). Numbers given
// back, or asked to go back, are never handed out again from that block: a
// server that "kept" a number may have taken it back on an earlier request
// whose answer was lost, and may already have given it to another station.
//
// Not locked: one owner calls it (SerialBlocks, under its lock). The file is
// locked against a second opener, in this process or another.
#pragma once

#include "station/serial_range.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace station {

inline constexpr const char* kLedgerFileName = "line-serials.ledger";
inline constexpr const char* kLedgerFirstLine = "rv31k508-line-serials 1";

// The ledger's path in `folder` (config.ini's folder; empty: the working folder).
std::string LedgerFileIn(const std::string& folder);

// A job name goes into the file as one word: 1 to 64 printable ASCII
// characters, no space.
bool IsLedgerJobName(const std::string& job);

enum class SerialState {
    Free,       // may go out
    Taken,      // went out in this process, its run not finished
    Used,       // its run finished with it
    Gap,        // went out in a process that ended before its run finished
    Returning,  // asked to go back; no answer recorded yet
    Returned,   // the server took it back
    Kept,       // the server did not take it back
};

// One leased block and what became of its numbers. A block holds the
// numbers of its ranges that are not reserved.
struct LedgerBlock {
    int64_t lease = 0;
    std::string job;
    std::vector<SerialRange> ranges;         // ascending, apart
    std::map<uint16_t, SerialState> states;  // every held number that is not Free
    size_t size = 0;                         // numbers held
    size_t free = 0;                         // of them Free

    bool Holds(uint16_t serial) const;
    // Free for a held number without an entry; nothing for one not held.
    std::optional<SerialState> StateOf(uint16_t serial) const;
    // The held numbers in `state`, ascending.
    std::vector<uint16_t> Numbers(SerialState state) const;
    size_t Count(SerialState state) const;
    std::optional<uint16_t> FirstFree() const;
};

struct LedgerRecord {
    enum class Kind { Lease, Take, Used, Return, Returned };
    Kind kind = Kind::Take;
    int64_t lease = 0;
    std::string job;                  // Lease
    std::vector<SerialRange> ranges;  // Lease
    uint16_t serial = 0;              // Take, Used
    std::vector<uint16_t> numbers;    // Return: going back; Returned: taken back (ascending)
    std::vector<uint16_t> kept;       // Returned: not taken back (ascending)

    static LedgerRecord Lease(int64_t lease, std::string job, std::vector<SerialRange> ranges);
    static LedgerRecord Take(int64_t lease, uint16_t serial);
    static LedgerRecord Used(int64_t lease, uint16_t serial);
    static LedgerRecord Return(int64_t lease, std::vector<uint16_t> numbers);
    static LedgerRecord Returned(int64_t lease, std::vector<uint16_t> returned, std::vector<uint16_t> kept);
};

// The record's line, without its line end.
std::string FormatRecord(const LedgerRecord& record);
// Nothing for a line that is not a record.
std::optional<LedgerRecord> ParseRecord(const std::string& line);

class SerialLedger {
public:
    // Opens the ledger at `path`, or makes it (and its folder) when missing,
    // and rebuilds the blocks from it: numbers Taken by the process that
    // wrote them are Gaps now. Null with `error` saying why: the folder or
    // file cannot be made or read, another program has it open, or a line
    // is damaged (which line, and that nothing goes out until it is mended).
    static std::unique_ptr<SerialLedger> Open(const std::string& path, std::string& error);
    ~SerialLedger();
    SerialLedger(const SerialLedger&) = delete;
    SerialLedger& operator=(const SerialLedger&) = delete;

    // Empty when the record makes sense now; else why not. A lease must be
    // new, its ranges ascending and apart, holding a number, and none held
    // by another block of the job (numbers given back are not held); a
    // number taken must be Free, one used Taken, one going back Free, one
    // answered Returning.
    std::string Check(const LedgerRecord& record) const;
    // Checks the record, writes and syncs its line, then applies it. False
    // with Error() when it makes no sense or could not be written; the file
    // is then as before (a part written is cut off again).
    bool Append(const LedgerRecord& record);
    const std::string& Error() const { return error_; }

    // By lease id.
    const std::map<int64_t, LedgerBlock>& Blocks() const { return blocks_; }
    const std::string& Path() const { return path_; }

private:
    struct File;
    SerialLedger(std::string path, std::unique_ptr<File> file);
    void Apply(const LedgerRecord& record);
    bool Load(const std::string& content, std::string& error);
    bool Write(const std::string& line);

    std::string path_;
    std::unique_ptr<File> file_;
    std::map<int64_t, LedgerBlock> blocks_;
    // Per job, which block holds each number that has not been given back.
    std::map<std::string, std::map<uint16_t, int64_t>> holders_;
    uint64_t validLength_ = 0;  // bytes of whole lines
    bool cutFirst_ = false;     // bytes past validLength_ to cut before the next write
    std::string error_;
};

}  // namespace station
