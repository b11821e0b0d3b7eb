// The production log: checksums, CSV format and escaping, damaged last
// lines, day files and a log that cannot be written.
#include "platform/records/digest.h"
#include "platform/records/production_log.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Eight digits with leading zeros, plus the terminator, fill the nine bytes exactly. Without the
// padding a checksum such as 00000000 would not match its expected text.
std::string Hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Compares both digests with published test values. The empty input matters too: it must give the
// defined value for no bytes, not an error.
TEST(DigestTest, KnownValues) {
    struct Case {
        std::string input, crc, sha;
    } cases[] = {
        {"", "00000000", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "352441c2", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"123456789", "cbf43926", "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "171a3f5f",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.input.data());
        EXPECT_EQ(Hex32(records::Crc32(p, c.input.size())), c.crc) << c.input;
        EXPECT_EQ(records::Sha256Hex(p, c.input.size()), c.sha) << c.input;
    }
    // A million bytes are exactly 15625 blocks of 64, so this covers a long run of blocks and
    // padding that needs a block of its own.
    std::string million(1000000, 'a');
    EXPECT_EQ(records::Sha256Hex(reinterpret_cast<const uint8_t*>(million.data()), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A comma, a quote or a leading space makes the field quoted, and quotes inside are doubled. Line
// breaks are replaced instead of quoted, so a record stays on one physical line.
TEST(CsvFieldTest, EscapesAsRfc4180) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "two  lines"},
        {" padded", "\" padded\""},
        {"", ""},
        {"中文,路径", "\"中文,路径\""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(records::CsvField(in), out) << in;
        // Each escaped field is parsed back as a whole line; getting more than one field would
        // mean a comma had escaped its quotes.
        std::vector<std::string> fields;
        ASSERT_TRUE(records::ParseCsvLine(out, fields));
        ASSERT_EQ(fields.size(), 1u);
        // The parsed text equals the input except for line breaks: CR and LF each become a space,
        // so "two\r\nlines" comes back with two spaces.
        std::string expected = in;
        for (char& c : expected)
            if (c == '\r' || c == '\n') c = ' ';
        EXPECT_EQ(fields[0], expected);
    }
}

// Gives each test a fresh folder and a log whose clock is the member now. The log's own folder is
// not made here, because Append is expected to create it.
struct LogFixture : ::testing::Test {
    testsupport::ScratchFolder scratch{"log_test"};
    fs::path dir = scratch.path();
    // Fixed, so that day files and timestamps can be predicted; a test moves to another day by
    // changing it.
    system_clock::time_point now = system_clock::from_time_t(1781500000);  // mid-2026
    std::unique_ptr<records::ProductionLog> log;

    void SetUp() override {
        // The lambda captures this and reads now at each call, so a later change of now reaches a
        // log that already exists. The fixture must outlive the log, which it does as its owner.
        log = std::make_unique<records::ProductionLog>("RV31K508_MP_Tool", (dir / "logs").string() + "/",
                                                       [this] { return now; });
    }
    // A filled entry in which code 0 means a pass, and only then counts the serial as written. The
    // image name holds a comma and quotes, so each line built from it also exercises the escaping.
    static records::LogEntry Entry(int slot, uint32_t serial, int code, const std::string& text) {
        records::LogEntry e;
        e.slot = slot;
        e.devicePath = "0003:0603:1020.000" + std::to_string(slot) + "#0";
        e.vendorId = 0x0603;
        e.productId = 0x1020;
        e.imageFile = "/fw/a,b \"x\".bin";
        e.imageCrc32 = "cbf43926";
        e.imageSha256 = std::string(64, 'f');
        e.serialWritten = code == 0;
        e.serial = serial;
        e.resultCode = code;
        e.resultText = text;
        e.timesLeft = 7;
        e.durationMs = 4321;
        e.attemptId = "0f1e2d3c-4b5a-4978-8675-a4b3c2d1e0f1";
        e.station = "bench-1";
        e.job = "mouse-2026-12";
        e.programVersion = "1.2.3";
        return e;
    }
    std::string read(const std::string& path) {
        // Binary, so that the \r\n line ends reach the checks unchanged on every platform.
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Nothing makes the folder beforehand: the first Append creates folder, file and header, and the
// second adds just its line.
TEST_F(LogFixture, WritesHeaderThenOneLinePerAttemptThatReadsBack) {
    ASSERT_TRUE(log->Append(Entry(1, 0xA3, 0, "Successful")));
    ASSERT_TRUE(log->Append(Entry(2, 0, 2, "Erase fail")));
    const std::string path = log->DayFile(now);
    EXPECT_EQ(fs::path(path).filename().string(), records::LocalDay(now) + ".csv");
    const std::string text = read(path);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the header.
    ASSERT_EQ(text.rfind(log->HeaderLine(), 0), 0u);
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "timestamp,program,host,slot,device_path,vid_pid,image_file,image_crc32,image_sha256,serial,"
              "result_code,result_text,times_left,duration_ms,outcome_code,outcome_name,outcome_step,outcome_detail,"
              "attempt_id,station,job,program_version");

    const records::LogFile file = records::ReadLogFile(path);
    EXPECT_EQ(file.damagedLines, 0);
    ASSERT_EQ(file.rows.size(), 2u);
    // Checked after parsing, so the image name is compared without its quoting. The serial 0xA3
    // must read as "00A3", four upper-case hex digits.
    const auto& r = file.rows[0];
    EXPECT_EQ(r[0], records::LocalTimestamp(now));
    EXPECT_EQ(r[1], "RV31K508_MP_Tool");
    EXPECT_EQ(r[2], records::HostName());
    EXPECT_EQ(r[3], "1");
    EXPECT_EQ(r[5], "0603:1020");
    EXPECT_EQ(r[6], "/fw/a,b \"x\".bin");
    EXPECT_EQ(r[9], "00A3");
    EXPECT_EQ(r[10], "0");
    EXPECT_EQ(r[11], "Successful");
    EXPECT_EQ(r[12], "7");
    EXPECT_EQ(r[13], "4321");
    EXPECT_EQ(r[records::ColAttemptId], "0f1e2d3c-4b5a-4978-8675-a4b3c2d1e0f1");
    EXPECT_EQ(r[records::ColStation], "bench-1");
    EXPECT_EQ(r[records::ColJob], "mouse-2026-12");
    EXPECT_EQ(r[records::ColProgramVersion], "1.2.3");
    EXPECT_EQ(file.rows[1][9], "");  // no serial written on a failure
}

// Random, version 4, and never the same twice: the line stores an attempt
// once per id, so two attempts with one id would lose one.
TEST(AttemptIdTest, IsARandomUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = records::NewAttemptId();
        ASSERT_EQ(id.size(), 36u) << id;
        // 32 lower-case hex digits and dashes at 8, 13, 18 and 23 make the 36 characters. Both
        // directions count: a dash elsewhere fails as much as a missing one.
        for (size_t k = 0; k < id.size(); ++k) {
            const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
            EXPECT_EQ(id[k] == '-', dash) << id;
            if (!dash) {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::isupper(id[k])) << id;
            }
        }
        // In a UUID the digit at 14 is the version and the one at 19 carries the variant in its
        // top two bits, 10, which leaves 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

// The outcome goes out in the last four columns and reads back as it was,
// escaped like every other field.
TEST_F(LogFixture, OutcomeColumnsReadBack) {
    const struct Case {
        const char* name;
        records::Outcome outcome;
        std::vector<std::string> fields;  // outcome_code .. outcome_detail
    } cases[] = {
        {"pass", records::Outcome::Pass(), {"0", "passed", "", ""}},
        {"stop", records::Outcome::Stop("erase wait"), {"1", "stopped", "erase wait", ""}},
        {"detail with commas and quotes",
         records::Outcome::Fail(records::ResultCode::EraseFailed, "erase",
                                "erase request: ioctl HIDIOCSFEATURE, \"Broken pipe\""),
         {"14", "erase-failed", "erase", "erase request: ioctl HIDIOCSFEATURE, \"Broken pipe\""}},
        {"non-ASCII, a line break and a leading space",
         records::Outcome::Fail(records::ResultCode::PageChecksumMismatch, "page 7 checksum",
                                " 校验和 0x12AB\r\nimage 0x12AC"),
         {"46", "page-checksum-mismatch", "page 7 checksum", " 校验和 0x12AB  image 0x12AC"}},
    };
    for (const Case& c : cases) {
        // The result text stays "Erase fail" even for the pass, so the check below can tell that
        // the outcome did not leak into the older columns.
        records::LogEntry e = Entry(1, 1, c.outcome.passed() ? 0 : 2, "Erase fail");
        e.outcome = c.outcome;
        ASSERT_TRUE(log->Append(e)) << c.name;
    }
    const records::LogFile file = records::ReadLogFile(log->DayFile(now));
    EXPECT_EQ(file.damagedLines, 0);
    // One row per case also proves that the line break inside a detail did not split its record in
    // two.
    ASSERT_EQ(file.rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& row = file.rows[i];
        ASSERT_EQ(row.size(), records::kLogColumnCount);
        // The end is one past the detail column, since a range leaves out its end; that gives the
        // four outcome fields in order.
        EXPECT_EQ(std::vector<std::string>(row.begin() + records::ColOutcomeCode,
                                           row.begin() + records::ColOutcomeDetail + 1),
                  cases[i].fields)
            << cases[i].name;
        EXPECT_EQ(row[records::ColResultText], "Erase fail") << "the earlier columns keep their place";
        EXPECT_EQ(row[13], "4321") << cases[i].name;
    }
}

// A day file an older program began: its header and lines end before the
// outcome columns or before the line's, and the lines this program appends
// later that day have them all. Lines of every width a program wrote read,
// their missing fields empty; the summary counts them as before.
TEST_F(LogFixture, DayBegunByAnOlderProgramReadsWithLinesOfEveryWidth) {
    // The day file is written by hand before the first Append, so the folder has to exist already.
    fs::create_directories(dir / "logs");
    const std::string path = log->DayFile(now);
    // Spelled out instead of cut from HeaderLine, so that a change to today's columns cannot
    // silently change what an old file looks like.
    const std::string header14 =
        "timestamp,program,host,slot,device_path,vid_pid,image_file,image_crc32,image_sha256,serial,"
        "result_code,result_text,times_left,duration_ms";
    const std::string header18 = header14 + ",outcome_code,outcome_name,outcome_step,outcome_detail";
    // The image name is a quoted "a,b": a reader that counted bare commas would see 15 fields here
    // instead of 14.
    const std::string line14 =
        "2026-06-15T10:00:00.000+00:00,RV31K508_MP_Tool,bench,3,p,0603:1020,\"a,b\",,,,2,Erase fail,7,2100\r\n";
    const std::string line18 =
        "2026-06-15T10:00:01.000+00:00,RV31K508_MP_Tool,bench,4,p,0603:1020,f,,,00A5,0,Successful,6,2200,"
        "0,passed,,\r\n";
    const struct Case {
        const char* name;
        std::string header;
        std::vector<std::string> lines;
    } cases[] = {
        {"begun without the outcome", header14, {line14}},
        {"begun without the line's columns", header18, {line18}},
        {"begun without the outcome, then updated once", header14, {line14, line18}},
    };
    for (const Case& c : cases) {
        {
            // Opening without append empties the file, so each case starts anew. The inner block
            // closes the stream, which gets the text onto the disk before Append opens the same
            // file.
            std::ofstream out(path, std::ios::binary);
            out << c.header << "\r\n";
            for (const std::string& line : c.lines) out << line;
        }
        // This line has 22 fields under a header of 14 or 18, the mix a program update in the
        // middle of a day leaves behind.
        records::LogEntry e = Entry(5, 0, 2, "Burn fail");
        e.outcome = records::Outcome::Fail(records::ResultCode::FinishRejected, "finish", "finish request: timeout");
        ASSERT_TRUE(log->Append(e)) << c.name;
        EXPECT_EQ(read(path).rfind(c.header + "\r\n", 0), 0u) << c.name << ": the old header stays";

        const records::LogFile file = records::ReadLogFile(path);
        EXPECT_EQ(file.state, records::LogFileState::Read) << c.name;
        EXPECT_EQ(file.damagedLines, 0) << c.name;
        ASSERT_EQ(file.rows.size(), c.lines.size() + 1) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const auto& row = file.rows[i];
            ASSERT_EQ(row.size(), records::kLogColumnCount) << c.name;
            // The width follows from the line and not from the header: in the third case a line of
            // 14 and one of 18 stand under the same header of 14.
            const size_t width =
                c.lines[i] == line14 ? records::kLogColumnsBeforeOutcome : records::kLogColumnsBeforeLine;
            // Rows are padded to the full width, so code that indexes by column need not ask how
            // old a line is.
            for (size_t col = width; col < records::kLogColumnCount; ++col) EXPECT_EQ(row[col], "") << c.name;
            EXPECT_EQ(row[records::ColDurationMs], c.lines[i] == line14 ? "2100" : "2200") << c.name;
        }
        EXPECT_EQ(file.rows[0][6], c.lines[0] == line14 ? "a,b" : "f") << c.name;
        const auto& last = file.rows.back();
        EXPECT_EQ(last[records::ColOutcomeName], "finish-rejected") << c.name;
        EXPECT_EQ(last[records::ColAttemptId], "0f1e2d3c-4b5a-4978-8675-a4b3c2d1e0f1") << c.name;
        EXPECT_EQ(last[records::ColProgramVersion], "1.2.3") << c.name;

        const records::DaySummary s = records::Summarize(file);
        EXPECT_EQ(s.attempts, static_cast<int>(c.lines.size()) + 1) << c.name;
        // The appended entry is a failure and so is line14, which leaves line18 as the one
        // possible pass.
        EXPECT_EQ(s.passes, c.lines.back() == line18 ? 1 : 0) << c.name;
    }

    // Neither a line nor a header of some other width.
    for (const std::string& odd : {header14 + ",outcome_code", header18 + ",attempt_id"}) {
        // Headers of 15 and 19 columns lie between the known widths of 14, 18 and 22, so the whole
        // file is refused and not read in part.
        std::ofstream(path, std::ios::binary) << odd << "\r\n";
        EXPECT_EQ(records::ReadLogFile(path).state, records::LogFileState::NotALog) << odd;
    }
    // The same rule for single lines: 15 fields, and 18 plus one, are no known width. Under a good
    // header they count as damaged and the file remains a log.
    std::ofstream(path, std::ios::binary) << log->HeaderLine() << "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\r\n"
                                          << line18.substr(0, line18.size() - 2) << ",x\r\n";
    EXPECT_EQ(records::ReadLogFile(path).damagedLines, 2);
}

// Local time less the offset must give the UTC time back, whatever zone the
// machine is in; off Windows, a zone half an hour off UTC is tried too.
TEST_F(LogFixture, TimestampCarriesTheUtcOffset) {
    // Returns the offset in minutes that the timestamp states, after checking it against UTC; the
    // callers below compare it with the zone they set.
    auto check = [&] {
        const std::string ts = records::LocalTimestamp(now + milliseconds(7));
        // Date 10, T 1, time 8, milliseconds 4 and offset 6 characters make 29.
        EXPECT_EQ(ts.size(), 29u) << ts;
        // Stops before the substr and stoi calls below, which could throw on a shorter or
        // different text and hide the real failure.
        if (ts.size() != 29u || (ts[23] != '+' && ts[23] != '-')) {
            ADD_FAILURE() << "no offset in " << ts;
            return 0;
        }
        EXPECT_EQ(ts[10], 'T');
        EXPECT_EQ(ts.substr(19, 4), ".007");
        EXPECT_EQ(ts[26], ':');
        const int sign = ts[23] == '+' ? 1 : -1;
        // The sign applies to hours and minutes together: -03:30 is -210, not -150.
        const int offset = sign * (std::stoi(ts.substr(24, 2)) * 60 + std::stoi(ts.substr(27, 2)));
        const int local = std::stoi(ts.substr(11, 2)) * 60 + std::stoi(ts.substr(14, 2));
        const auto utcSeconds = duration_cast<seconds>(now.time_since_epoch()).count();
        // Whole minutes since midnight UTC. For 1781500000 that is 306, or 05:06.
        const int utc = static_cast<int>(utcSeconds / 60 % (24 * 60));
        // Local time can fall on the day before or after, so the difference is brought into 0 to
        // 1439; the added 1440 is needed because % keeps a negative sign. At +05:30 local time is
        // 10:36, and 636 - 330 = 306.
        EXPECT_EQ(((local - offset) % 1440 + 1440) % 1440, utc) << ts;
        return offset;
    };
    // First in whatever zone the machine uses, where the offset can be checked against UTC but not
    // against a fixed number.
    check();
#ifndef _WIN32
    const char* old = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // POSIX writes the sign the other way round: IST-5:30 lies east of UTC and must appear as
    // +05:30.
    setenv("TZ", "IST-5:30", 1);
    // Makes the C library take up the changed TZ; it is called again after each later change for
    // the same reason.
    tzset();
    EXPECT_EQ(check(), 5 * 60 + 30);
    setenv("TZ", "NST+3:30", 1);
    tzset();
    EXPECT_EQ(check(), -(3 * 60 + 30));
    // An unset TZ differs from an empty one, so the variable is removed again if it was not there
    // before.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

TEST_F(LogFixture, CutLastLineIsReportedAndLaterLinesStayClean) {
    ASSERT_TRUE(log->Append(Entry(1, 1, 0, "Successful")));
    const std::string path = log->DayFile(now);
    // A crash in the middle of a line: part of it, with an open quote.
    const std::string full = log->FormatLine(Entry(2, 2, 0, "Successful"), now);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // Keeps the first quote and two characters after it, with no line end: a reader that let
        // quoted fields run over lines would swallow whatever follows.
        out << full.substr(0, full.find('"') + 3);
    }
    records::LogFile file = records::ReadLogFile(path);
    // The whole line before the cut stays readable, and the remainder is counted, not dropped in
    // silence.
    EXPECT_EQ(file.rows.size(), 1u);
    EXPECT_EQ(file.damagedLines, 1);

    // Append has to begin a new line after the cut one. Joined to it, this entry would fall inside
    // the open quote and be lost as well.
    ASSERT_TRUE(log->Append(Entry(3, 3, 0, "Successful")));
    file = records::ReadLogFile(path);
    ASSERT_EQ(file.rows.size(), 2u);
    EXPECT_EQ(file.rows[1][3], "3");
    // Still one: the damaged line stays in the file as it is, and the new line adds no damage.
    EXPECT_EQ(file.damagedLines, 1);
    const std::string before = read(path);
    EXPECT_EQ(before.rfind(log->HeaderLine(), 0), 0u) << "lines are appended, never rewritten";
}

TEST_F(LogFixture, EachLocalDayGetsItsOwnFile) {
    ASSERT_TRUE(log->Append(Entry(1, 1, 0, "Successful")));
    const std::string first = log->DayFile(now);
    // The same log object carries on: it picks the file by the clock at each Append, so a program
    // running past midnight needs no restart.
    now += hours(24);
    ASSERT_TRUE(log->Append(Entry(1, 2, 0, "Successful")));
    const std::string second = log->DayFile(now);
    ASSERT_NE(first, second);
    EXPECT_EQ(records::ReadLogFile(first).rows.size(), 1u);
    EXPECT_EQ(records::ReadLogFile(second).rows.size(), 1u);
    // The header belongs to each file, not to the log object, so the second day's file must begin
    // with one too.
    EXPECT_EQ(read(second).rfind(log->HeaderLine(), 0), 0u);
}

TEST_F(LogFixture, UnwritableFolderFailsWithoutThrowing) {
    // A plain file where the folder should be: no folder, no day file, even
    // for root.
    fs::create_directories(dir);
    std::ofstream(dir / "logs") << "not a folder";
    // The failure comes back as false; an exception leaving Append would fail the test.
    EXPECT_FALSE(log->Append(Entry(1, 1, 0, "Successful")));
}

// Rows of serial, result code, result text and, when given, outcome code and
// name; the other fields empty.
records::LogFile Rows(const std::vector<std::vector<std::string>>& lines) {
    // Builds the parsed form directly, so the summary tests need no file. Each line must give at
    // least the first three fields, because those are read without a check.
    records::LogFile file;
    file.state = records::LogFileState::Read;
    for (const auto& f : lines) {
        // Full width, with empty strings in the columns not set, as ReadLogFile leaves them for
        // shorter lines.
        std::vector<std::string> r(records::kLogColumnCount);
        r[records::ColSerial] = f[0];
        r[records::ColResultCode] = f[1];
        r[records::ColResultText] = f[2];
        if (f.size() > 3) r[records::ColOutcomeCode] = f[3];
        if (f.size() > 4) r[records::ColOutcomeName] = f[4];
        file.rows.push_back(r);
    }
    return file;
}

TEST(SummaryTest, CountsPassesFailsSerialsAndDuplicates) {
    records::LogFile file = Rows({{"0001", "0", "Successful"},
                                  {"", "2", "Erase fail"},
                                  {"0002", "0", "Successful"},
                                  {"", "2", "Erase fail"},
                                  {"", "1", "Stop"},
                                  {"0001", "0", "Successful"}});
    // Set by hand to show that damage found while reading is carried into the summary.
    file.damagedLines = 1;
    const records::DaySummary s = records::Summarize(file);
    // Three passes, two erase failures and one stop make six: a stop is an attempt and is listed
    // among the failures.
    EXPECT_EQ(s.attempts, 6);
    EXPECT_EQ(s.passes, 3);
    ASSERT_EQ(s.failsByReason.size(), 2u);
    EXPECT_EQ(s.failsByReason[0], (records::FailReason{std::nullopt, "Erase fail", 2}));
    EXPECT_EQ(s.failsByReason[1], (records::FailReason{std::nullopt, "Stop", 1}));
    EXPECT_EQ(s.lowestSerial, 0x0001u);
    EXPECT_EQ(s.highestSerial, 0x0002u);
    // A repeated serial is listed by its number, while both of its lines still count as passes.
    EXPECT_EQ(s.duplicates, std::vector<uint32_t>{0x0001});
    const std::string text = records::FormatSummary("2026-12-15", s);
    EXPECT_NE(text.find("lowest serial: 0001\nhighest serial: 0002\n"), std::string::npos) << text;
    EXPECT_NE(text.find("duplicates: 1 0001"), std::string::npos) << text;
    EXPECT_NE(text.find("damaged lines: 1"), std::string::npos) << text;
}

// One result text covers several causes ("Burn fail", Quillet's "Failed"):
// the outcome code tells them apart. Lines without a failure outcome count
// under their result text; a code newer than this program under the name its
// line gave it.
TEST(SummaryTest, EveryCauseCountsApart) {
    // Lines and expected reasons are built side by side, because reasons are listed in the order
    // they first appear and not by count.
    std::vector<std::vector<std::string>> lines;
    std::vector<records::FailReason> expected;
    for (records::ResultCode code : records::AllResultCodes()) {
        if (code == records::ResultCode::Passed) continue;
        const int n = static_cast<int>(code);
        const std::string name(records::ResultCodeName(code));
        // Many codes deliberately share one result text, so a summary that grouped by text would
        // merge them and miss the expected list.
        lines.push_back({"", n == 1 ? "1" : "2", n < 40 ? "Burn fail" : "Failed", std::to_string(n), name});
        expected.push_back({n, name, 1});
    }
    lines.push_back({"0010", "0", "Successful", "0", "passed"});
    lines.push_back({"", "2", "Erase fail"});                    // an older program's line
    lines.push_back({"", "2", "Erase fail", "0", "passed"});     // a failure that did not say why
    lines.push_back({"", "2", "Burn fail", "21", "new-cause"});  // a newer program's code
    lines.push_back({"", "2", "Burn fail", "22", ""});
    lines.push_back({"", "2", "Burn fail", "14", "erase-failed"});
    // Two lines meet here: the one without an outcome, and the one whose outcome says passed
    // although its result code is 2. Neither names a cause, so the result text is used.
    expected.push_back({std::nullopt, "Erase fail", 2});
    expected.push_back({21, "new-cause", 1});
    // Without a name from the line, the reason is made from the number, so the failure can still
    // be traced.
    expected.push_back({22, "code 22", 1});
    // The comparison adds 1 for erase-failed and 0 otherwise: the extra line with code 14 joins
    // the reason already listed and makes no second one.
    for (records::FailReason& f : expected) f.count += f.reason == "erase-failed";

    const records::DaySummary s = records::Summarize(Rows(lines));
    EXPECT_EQ(s.passes, 1);
    EXPECT_EQ(s.attempts, static_cast<int>(lines.size()));
    ASSERT_EQ(s.failsByReason.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.failsByReason[i], expected[i]) << expected[i].reason;
    const std::string text = records::FormatSummary("2026-12-15", s);
    // The line breaks around the text make it match a whole line, so a count of 1 cannot be found
    // inside a longer number.
    for (const records::FailReason& f : expected)
        EXPECT_NE(text.find("\n  " + f.reason + ": " + std::to_string(f.count) + "\n"), std::string::npos)
            << f.reason << "\n"
            << text;
}

// Slots finish in any order, so the lines of one set of runs come in any
// order too: the range is the same whichever way they came. Serials are hex,
// compared as numbers.
TEST(SummaryTest, SerialRangeDoesNotDependOnFinishOrder) {
    // Comparing as text would go wrong in two cases: "10000" sorts before "FFFF" though 0x10000 is
    // one higher, and "00ab" sorts after "00C0" though 0xAB is below 0xC0.
    const struct Case {
        const char* name;
        std::vector<std::string> serials;  // in the order the lines were written
        const char* lowest;
        const char* highest;
    } cases[] = {
        {"rising", {"0010", "0011", "0012"}, "0010", "0012"},
        {"last slot first", {"0012", "0010", "0011"}, "0010", "0012"},
        {"first slot last", {"0011", "0012", "0010"}, "0010", "0012"},
        {"hex, not text", {"00FF", "0100", "00A0"}, "00A0", "0100"},
        {"lower-case hex", {"00C0", "00ab"}, "00AB", "00C0"},
        {"beyond four digits", {"FFFF", "10000"}, "FFFF", "10000"},
        {"wrapped past FFFF: the whole range", {"FFFE", "0001", "0002"}, "0001", "FFFE"},
        {"one serial", {"1234"}, "1234", "1234"},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> lines;
        for (const std::string& serial : c.serials) lines.push_back({serial, "0", "Successful"});
        // Its empty serial must neither pull the lowest value to 0 nor count as damage.
        lines.push_back({"", "2", "Erase fail"});  // a failure wrote none
        const records::DaySummary s = records::Summarize(Rows(lines));
        // Must be an ASSERT: the lines below dereference both optionals, and an empty one has no
        // value to read.
        ASSERT_TRUE(s.lowestSerial && s.highestSerial) << c.name;
        EXPECT_EQ(records::SerialField(*s.lowestSerial), c.lowest) << c.name;
        EXPECT_EQ(records::SerialField(*s.highestSerial), c.highest) << c.name;
        EXPECT_EQ(s.damagedLines, 0) << c.name;
    }
}

// A serial column that is not hex is a damaged line, not a number nor a
// duplicate; "0001" and "1" are the same number.
TEST(SummaryTest, SerialsAreNumbers) {
    const records::DaySummary s = records::Summarize(Rows({{"0001", "0", "Successful"},
                                                           {"xyz", "0", "Successful"},
                                                           {"-1", "0", "Successful"},
                                                           {"123456789", "0", "Successful"},
                                                           {"1", "0", "Successful"}}));
    // The two good lines are left. "xyz" is not hex, "-1" carries a sign and "123456789" has nine
    // digits, more than 32 bits hold; these three are damage and no longer count as attempts.
    EXPECT_EQ(s.attempts, 2);
    EXPECT_EQ(s.damagedLines, 3);
    EXPECT_EQ(s.lowestSerial, 1u);
    EXPECT_EQ(s.highestSerial, 1u);
    // Both spellings of 1 are compared by value, which makes them a duplicate that a text
    // comparison would miss.
    EXPECT_EQ(s.duplicates, std::vector<uint32_t>{1});
}

TEST(SummaryTest, ADayWithoutLinesSaysNoAttempts) {
    const records::DaySummary s = records::Summarize(records::LogFile{});
    // A day without lines gets this short text in full, with no serial range or counts of zero.
    EXPECT_EQ(records::FormatSummary("2026-12-15", s), "day: 2026-12-15\nno attempts\n");
    EXPECT_FALSE(s.lowestSerial || s.highestSerial);
}

// What is at the day file's place: a summary of nothing, or a reason not to
// trust it.
TEST_F(LogFixture, ReadingADayFileTellsMissingUnreadableAndForeignFilesApart) {
    fs::create_directories(dir);
    const std::string header = log->HeaderLine();
    // Each make function puts something at the path, or nothing for the missing case. An empty
    // file reads as a log without rows, but a partly written header does not, since its columns
    // cannot be told.
    const struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        records::LogFileState state;
        size_t rows;
    } cases[] = {
        {"missing", [](const fs::path&) {}, records::LogFileState::Missing, 0},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, records::LogFileState::Unreadable, 0},
        {"empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary); }, records::LogFileState::Read, 0},
        {"header only", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << header; },
         records::LogFileState::Read, 0},
        {"header and a line",
         [&](const fs::path& p) {
             // The temporary stream is destroyed at the end of the statement, so the text is on
             // disk before the reader opens the file.
             std::ofstream(p, std::ios::binary) << header << log->FormatLine(Entry(1, 1, 0, "Successful"), now);
         },
         records::LogFileState::Read, 1},
        {"another CSV", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "a,b,c\r\n1,2,3\r\n"; },
         records::LogFileState::NotALog, 0},
        {"header cut short", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << header.substr(0, 20); },
         records::LogFileState::NotALog, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own for each case, so nothing left by an earlier one can stand where the
        // next expects a missing file or a folder.
        const fs::path path = dir / ("day" + std::to_string(++n) + ".csv");
        c.make(path);
        const records::LogFile file = records::ReadLogFile(path.string());
        EXPECT_EQ(file.state, c.state) << c.name;
        // The row count is checked for the refused files too: a foreign CSV must not hand over its
        // lines as rows.
        EXPECT_EQ(file.rows.size(), c.rows) << c.name;
    }
}

}  // namespace
