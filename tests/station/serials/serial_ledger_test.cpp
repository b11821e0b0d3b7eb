// The ledger's file: what a crash leaves, what a damaged file does, and the
// state it rebuilds.
#include "station/serials/serial_ledger.h"

#include "tests/station/serials/fake_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using serials_test::TempFolder;
using station::LedgerRecord;
using station::SerialLedger;
using station::SerialState;

// The first line and its newline, which is also all that a newly made ledger holds.
const std::string kHead = std::string(station::kLedgerFirstLine) + "\n";
const std::string kLease = "lease 7 mouse 0100-0107\n";

// Binary mode keeps the bytes as they are on disk, so contents can be compared exactly. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// content is on file before a ledger opens it.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(SerialLedgerFormat, RecordsReadBackAsWritten) {
    // Paired by index with the lines below. Between them they cover a run of numbers, a single
    // number, several ranges and an empty list.
    const LedgerRecord records[] = {
        LedgerRecord::Lease(41, "mouse-2026-12", {{0x0100, 0x011F}, {0x0121, 0x0121}}),
        LedgerRecord::Take(41, 0x0100),
        LedgerRecord::Used(41, 0x0100),
        LedgerRecord::Return(41, {0x0105, 0x0106, 0x0107, 0x0121}),
        LedgerRecord::Returned(41, {0x0105, 0x0106}, {0x0107, 0x0121}),
        LedgerRecord::Returned(41, {}, {0x0107}),
    };
    // Neighbouring numbers are joined into a range: 0105, 0106, 0107 and 0121 become
    // "0105-0107,0121". An empty list is written as "-".
    const char* lines[] = {
        "lease 41 mouse-2026-12 0100-011F,0121",
        "take 41 0100",
        "used 41 0100",
        "return 41 0105-0107,0121",
        "returned 41 0105-0106 kept 0107,0121",
        "returned 41 - kept 0107",
    };
    for (size_t i = 0; i < std::size(records); ++i) {
        EXPECT_EQ(station::FormatRecord(records[i]), lines[i]);
        // The parsed record is checked by formatting it again, so a field lost or changed in
        // parsing shows up as different text.
        const auto back = station::ParseRecord(lines[i]);
        ASSERT_TRUE(back) << lines[i];
        EXPECT_EQ(station::FormatRecord(*back), lines[i]);
    }
    // The accepted form is strict: four hex digits per number, no sign or leading zero in the
    // lease, single spaces, nothing after the last field, ranges that ascend. A "-" passes for the
    // returned list above, but not for a lease or a return.
    for (const char* bad : {"", "take 41", "take 41 100", "take 41 010g", "take 041 0100", "take -1 0100",
                            "take 41  0100", "take 41 0100 x", "lease 41 job 0107-0100", "lease 41 job -",
                            "lease 41 two words 0100", "return 41 -", "returned 41 0100 0101", "give 41 0100"})
        EXPECT_FALSE(station::ParseRecord(bad)) << bad;
}

// What a file holds when it is opened: whatever a crash left opens, a
// damaged file never does.
struct OpenCase {
    const char* name;
    std::string content;
    const char* error;  // empty: opens
};

TEST(SerialLedgerFile, OpensWhatACrashLeavesRefusesDamage) {
    const OpenCase cases[] = {
        {"whole lines", kHead + kLease + "take 7 0100\n", ""},
        {"last line cut short", kHead + kLease + "take 7 0100\ntake 7 01", ""},
        {"first line cut short", "rv31k508-li", ""},
        {"empty", "", ""},
        {"a line in the middle unreadable", kHead + kLease + "take 7 01G0\ntake 7 0101\n",
         "line 3: \"take 7 01G0\" is not a record"},
        {"the last whole line unreadable", kHead + kLease + "tkae 7 0100\n", "line 3: \"tkae 7 0100\" is not a record"},
        {"a number taken twice", kHead + kLease + "take 7 0100\ntake 7 0100\n", "line 4: "},
        {"a number outside its block", kHead + kLease + "take 7 0200\n", "0200 is not in lease 7"},
        {"a number in two blocks", kHead + kLease + "lease 8 mouse 0105-010F\n", "0105 is held by lease 7"},
        {"a number used but not taken", kHead + kLease + "used 7 0100\n", "line 3: "},
        {"a return answered that was not asked", kHead + kLease + "returned 7 0101 kept -\n", "line 3: "},
        {"not a ledger", "[Device]\nVID=1539\n", "line 1: \"[Device]\" is not the first line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder / station::kLedgerFileName;
        WriteFile(path, c.content);
        std::string error;
        auto ledger = SerialLedger::Open(path, error);
        // An expected error is matched as a part of the message, so a case may name just the line
        // or just the reason.
        if (*c.error) {
            EXPECT_FALSE(ledger);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find("no serial number goes out"), std::string::npos) << error;
            // A refused file must stay byte for byte as it was; opening it may not cut or repair
            // anything.
            EXPECT_EQ(ReadFile(path), c.content);
            continue;
        }
        ASSERT_TRUE(ledger) << error;
        // The next record goes after the last whole line; a part line is gone.
        ASSERT_TRUE(ledger->Append(LedgerRecord::Lease(99, "other", {{0x0200, 0x0200}}))) << ledger->Error();
        // Works out what should survive the opening. For "take 7 0100\ntake 7 01" the last newline
        // follows 0100, so the cut record goes and the whole one stays. Without any newline not
        // even the first line was complete, and the file starts over with just the head.
        const size_t whole = c.content.rfind('\n');
        const std::string kept = whole == std::string::npos ? kHead : c.content.substr(0, whole + 1);
        EXPECT_EQ(ReadFile(path), kept + "lease 99 other 0200\n");
    }
}

TEST(SerialLedgerFile, RebuildsBlocksTakenNumbersAreGapsAfterwards) {
    TempFolder folder;
    const std::string path = folder / station::kLedgerFileName;
    std::string error;
    {
        // The inner scope closes this ledger before the file is opened again, since a second
        // opener is refused while the first one lives. Closing it with 0x1231 still taken plays
        // the part of a process that ended in the middle of a run.
        auto ledger = SerialLedger::Open(path, error);
        ASSERT_TRUE(ledger) << error;
        // 0x1234 is reserved: the block holds 7 numbers.
        for (const auto& r :
             {LedgerRecord::Lease(7, "mouse", {{0x1230, 0x1237}}), LedgerRecord::Take(7, 0x1230),
              LedgerRecord::Used(7, 0x1230), LedgerRecord::Take(7, 0x1231), LedgerRecord::Return(7, {0x1235, 0x1236}),
              LedgerRecord::Returned(7, {0x1235}, {0x1236}), LedgerRecord::Return(7, {0x1237})})
            ASSERT_TRUE(ledger->Append(r)) << ledger->Error();
        EXPECT_FALSE(ledger->Append(LedgerRecord::Take(7, 0x1234)));  // reserved
        EXPECT_FALSE(ledger->Append(LedgerRecord::Take(7, 0x1231)));  // taken already
        // The refused second take left the state alone. In the ledger that recorded it the number
        // is Taken; only the reopening below turns it into a Gap.
        EXPECT_EQ(ledger->Blocks().at(7).StateOf(0x1231), SerialState::Taken);
    }
    auto ledger = SerialLedger::Open(path, error);
    ASSERT_TRUE(ledger) << error;
    const auto& block = ledger->Blocks().at(7);
    EXPECT_EQ(block.job, "mouse");
    // 0x1230 to 0x1237 spans eight numbers, less the reserved 0x1234.
    EXPECT_EQ(block.size, 7u);
    const std::pair<uint16_t, SerialState> states[] = {{0x1230, SerialState::Used},     {0x1231, SerialState::Gap},
                                                       {0x1232, SerialState::Free},     {0x1233, SerialState::Free},
                                                       {0x1235, SerialState::Returned}, {0x1236, SerialState::Kept},
                                                       {0x1237, SerialState::Returning}};
    // One number for each way a record can leave it: 0x1236 was offered back and kept by the line,
    // while 0x1237 was offered back with no answer recorded, so it is still Returning after the
    // reopening.
    for (const auto& [serial, state] : states) EXPECT_EQ(block.StateOf(serial), state) << serial;
    EXPECT_FALSE(block.StateOf(0x1234));
    // Of the seven numbers, one each is Used, Gap, Returned, Kept and Returning, which leaves
    // 0x1232 and 0x1233.
    EXPECT_EQ(block.free, 2u);
    EXPECT_EQ(block.FirstFree(), 0x1232);
    // A number given back may come again in another block; one still held may not.
    EXPECT_TRUE(ledger->Append(LedgerRecord::Lease(9, "mouse", {{0x1235, 0x1237}}))) << ledger->Error();
    // 0x1233 is still free in lease 7, so a second block of the same job may not hold it. The same
    // lease number then works for another job: the overlap rule applies per job, and the refused
    // record left no lease 10 behind.
    EXPECT_FALSE(ledger->Append(LedgerRecord::Lease(10, "mouse", {{0x1233, 0x1233}})));
    EXPECT_TRUE(ledger->Append(LedgerRecord::Lease(10, "other", {{0x1233, 0x1233}}))) << ledger->Error();
}

TEST(SerialLedgerFile, MakesAMissingFolderAndFile) {
    TempFolder folder;
    const std::string path = (folder.Path() / "a" / "b" / station::kLedgerFileName).string();
    std::string error;
    auto ledger = SerialLedger::Open(path, error);
    ASSERT_TRUE(ledger) << error;
    // The first line is written on opening, before any record is appended.
    EXPECT_EQ(ReadFile(path), kHead);
    EXPECT_TRUE(ledger->Blocks().empty());
}

TEST(SerialLedgerFile, SaysWhyItCannotBeMadeOrOpened) {
    TempFolder folder;
    // Where the folder should be there is a file.
    WriteFile(folder / "config.ini", "[Device]\n");
    std::string error;
    // The path runs through a regular file, so the ledger's folder can be neither found nor made.
    const std::string underFile = (folder.Path() / "config.ini" / station::kLedgerFileName).string();
    EXPECT_FALSE(SerialLedger::Open(underFile, error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
    EXPECT_NE(error.find(underFile), std::string::npos) << error;

    // A folder where the file should be.
    const std::string folderInTheWay = (folder.Path() / "in-the-way" / station::kLedgerFileName).string();
    // Creates a folder under the ledger's own file name, so the parent is fine and only opening
    // the file itself can fail.
    std::filesystem::create_directories(folderInTheWay);
    EXPECT_FALSE(SerialLedger::Open(folderInTheWay, error));
    EXPECT_NE(error.find(folderInTheWay), std::string::npos) << error;

    // A second station on the same folder.
    const std::string path = folder / station::kLedgerFileName;
    // This ledger has to stay alive during the next attempt, because holding it is what keeps the
    // file in use.
    auto first = SerialLedger::Open(path, error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(SerialLedger::Open(path, error));
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    // Letting go of the first ledger frees the file at once, so the same path opens again within
    // the same process.
    first.reset();
    EXPECT_TRUE(SerialLedger::Open(path, error)) << error;
}

}  // namespace
