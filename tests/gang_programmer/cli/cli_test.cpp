// rv31k508-mp-tool on a simulated bench in virtual time: exit codes, --json
// lines, the production log, an interruption mid-run and a removal.
#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/cli/cli.h"
#include "gang_programmer/engine/slot_engine.h"
#include "gang_programmer/records/run_log.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/records/digest.h"
#include "platform/records/production_log.h"
#include "sim/mouse/simulated_bench.h"
#include "tests/common/scratch_folder.h"
#include "harness/gang/hex_text.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Splits at line feeds only. A final line feed yields no empty last element, so back() is the last
// line printed; empty text gives an empty vector, which is why some tests assert non-empty before
// calling back().
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Counts the lines that contain the part, not its occurrences: a line holding it twice adds 1. The
// match is literal, with no pattern characters.
size_t Count(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

// Ties the command line to a scratch folder, a virtual clock and a simulated bench. Declaration
// order matters: dir is taken from scratch, and bench is built on clock, so each must come after
// what it uses.
struct CliFixture : ::testing::Test {
    testsupport::ScratchFolder scratch{"cli_test"};
    fs::path dir = scratch.path();
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::NoLatency()};
    // Both streams keep growing from run to run, so a test that makes a second run clears them
    // with str("") before it compares or counts.
    std::ostringstream out, err;
    std::atomic<bool> interrupted{false};
    gang::CliEnvironment env;
    // A fixed instant about five hours into a UTC day. Which local day that is depends on the
    // machine's time zone, so tests build the day and the log's file name with LocalDay(wall)
    // instead of writing them out.
    system_clock::time_point wall = system_clock::from_time_t(1781500000);

    // Also called in the middle of some tests to get back to a fresh folder and config. It points
    // env.hid at the fixture's own bench again, so a test with its own bench must set env.hid
    // afterwards. It leaves out, err, wall and interrupted as they are.
    void SetUp() override {
        scratch.Empty();
        // The config file and the logs folder are found next to the executable, so this has to be
        // set before a run for both to land in the scratch folder.
        platform::SetExecutablePathForTesting((dir / "rv31k508-mp-tool").string());
        std::vector<uint8_t> image(5000);
        // The step of 7 is odd, so all 256 byte values occur before the pattern repeats: index 0
        // gives 3, index 36 gives 255, index 37 wraps to 6.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before a run reads it.
        std::ofstream(dir / "fw.hex") << harness::IntelHexText(image);
        writeConfig("[Firmware]\nPath=" + (dir / "fw.hex").string() + "\n[Device]\nSerial number=16\n");
        env.hid = bench.bus();
        env.clock = clock;
        env.out = &out;
        env.err = &err;
        env.interrupted = &interrupted;
        // Reads the member at each call, so the command line and the tests' own log writers agree
        // on the day.
        env.wallClock = [this] { return wall; };
        env.settleTime = platform::ms(200);
    }
    // The hooks capture locals of the test body by reference, and those are gone by now, so the
    // clock must not keep one. The executable path is set through a free function and would
    // otherwise carry over into the next test.
    void TearDown() override {
        clock->setSleepHook({});
        platform::SetExecutablePathForTesting("");
    }
    // Replaces the whole file: a text with only a Device section leaves no firmware path behind.
    void writeConfig(const std::string& text) { std::ofstream(dir / "config.ini") << text; }
    int run(const std::vector<std::string>& args) { return gang::RunProgrammerCli(args, env); }
    // Reads the file from disk at each call, so a test can follow the log while a run is still
    // going.
    records::LogFile log() {
        return records::ReadLogFile((dir / "logs" / (records::LocalDay(wall) + ".csv")).string());
    }
};

TEST_F(CliFixture, ExitCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // isp mice are plugged in ISP mode and app mice in application mode; timesLeft applies to
        // both groups of the case.
        int isp, app, timesLeft;
        const char* config;  // null: the fixture's
        int exit;
    } cases[] = {
        {"no command", {}, 0, 0, 8, nullptr, gang::CliBadInput},
        {"unknown option", {"program", "--fast"}, 1, 0, 8, nullptr, gang::CliBadInput},
        {"help", {"--help"}, 0, 0, 8, nullptr, gang::CliAllPassed},
        {"no firmware path", {"program"}, 1, 0, 8, "[Device]\nVID=1\n", gang::CliBadInput},
        {"missing hex", {"program", "--hex", "/nonexistent/x.hex"}, 1, 0, 8, nullptr, gang::CliBadInput},
        {"no device", {"program"}, 0, 0, 8, nullptr, gang::CliNoDevice},
        {"all pass", {"program"}, 2, 1, 8, nullptr, gang::CliAllPassed},
        {"no cycles left", {"program"}, 1, 0, 0, nullptr, gang::CliSomeFailed},
    };
    for (const auto& c : cases) {
        // A bench for each case keeps the mice of earlier cases out of the count; "no device"
        // depends on its bench being empty.
        sim::SimulatedBench fresh{clock, sim::NoLatency()};
        env.hid = fresh.bus();
        if (c.isp) fresh.plugMany(c.isp, false, c.timesLeft);
        if (c.app) fresh.plugMany(c.app, true, c.timesLeft);
        if (c.config) writeConfig(c.config);
        out.str("");
        err.str("");
        EXPECT_EQ(run(c.args), c.exit) << c.name << "\n" << out.str() << err.str();
        // Puts the usual config back for the cases that follow. It also resets env.hid, which the
        // next turn of the loop sets again to its own bench.
        if (c.config) SetUp();
    }
}

// The paths follow from the executable path set in SetUp. The log folder is printed with a
// trailing slash, the config as a full file name.
TEST_F(CliFixture, VersionNamesTheConfigAndLogFolders) {
    EXPECT_EQ(run({"--version"}), gang::CliAllPassed);
    EXPECT_NE(out.str().find("rv31k508-mp-tool "), std::string::npos);
    EXPECT_NE(out.str().find((dir / "config.ini").string()), std::string::npos) << out.str();
    EXPECT_NE(out.str().find((dir / "logs").string() + "/"), std::string::npos) << out.str();
}

TEST_F(CliFixture, JsonProgramRunPrintsOneObjectPerEventAndLogsEveryRun) {
    bench.plugMany(2, false, 8);
    bench.plugMany(1, true, 8);  // switched to ISP mode by the enumeration
    // Stops here on failure, because the checks below read the last line and the log of a complete
    // run.
    ASSERT_EQ(run({"--json", "program"}), gang::CliAllPassed) << out.str() << err.str();
    const auto lines = Lines(out.str());
    for (const auto& l : lines) EXPECT_TRUE(l.front() == '{' && l.back() == '}') << l;
    // Three of each: the two mice plugged in ISP mode and the one that had to be switched.
    EXPECT_EQ(Count(lines, "\"event\":\"bound\""), 3u);
    EXPECT_EQ(Count(lines, "\"event\":\"result\""), 3u);
    EXPECT_EQ(Count(lines, "\"result\":\"passed\""), 3u);
    EXPECT_EQ(lines.back(), "{\"event\":\"done\",\"passed\":3,\"failed\":0,\"exit\":0}");
    // Serials 16, 17, 18 from config.ini, in hex.
    for (const char* sn : {"\"serial\":\"0010\"", "\"serial\":\"0011\"", "\"serial\":\"0012\""})
        EXPECT_EQ(Count(lines, sn), 1u) << sn << "\n" << out.str();
    EXPECT_EQ(Count(lines, "\"outcome\":{\"code\":0,\"name\":\"passed\",\"step\":\"\",\"detail\":\"\"}"), 3u);

    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 3u);
    EXPECT_EQ(file.damagedLines, 0);
    const records::DaySummary s = records::Summarize(file);
    EXPECT_EQ(s.passes, 3);
    EXPECT_TRUE(s.duplicates.empty());
    // Columns go by position: 5 is vid_pid, 7 the CRC-32 as 8 hex digits, 8 the SHA-256 as 64 hex
    // digits, 12 times_left, which still shows the 8 the mice were plugged with.
    for (const auto& row : file.rows) {
        EXPECT_EQ(row[5], "0603:1020");
        EXPECT_EQ(row[7].size(), 8u);
        EXPECT_EQ(row[8].size(), 64u);
        EXPECT_EQ(row[12], "8");
    }
    // The next run goes on from where this one stopped.
    out.str("");
    // The same three mice are still plugged in and are programmed again. The first run used 0x10
    // to 0x12, so this one must begin at 0x13, and the summary below finds 3 + 3 = 6 attempts
    // without a repeated serial.
    ASSERT_EQ(run({"--json", "program"}), gang::CliAllPassed);
    EXPECT_EQ(Count(Lines(out.str()), "\"serial\":\"0013\""), 1u) << out.str();

    out.str("");
    EXPECT_EQ(run({"summary"}), gang::CliAllPassed);
    EXPECT_NE(out.str().find("attempts: 6"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("duplicates: 0"), std::string::npos) << out.str();
}

// The lines of one set of runs, in the order the slots finished.
void WriteDay(const fs::path& dir, system_clock::time_point wall) {
    // Writes through the real log writer, so the summary is tested on the format it meets in use.
    // The clock is captured by value and gives each entry the same instant, hence the same day
    // file.
    records::ProductionLog day("RV31K508_MP_Tool", (dir / "logs").string() + "/", [wall] { return wall; });
    // Code 0 alone marks the serial as written. The failed entry carries serial 0 with
    // serialWritten false, so it must not show up as the lowest serial.
    auto entry = [](int slot, uint32_t serial, int code, const char* text) {
        records::LogEntry e;
        e.slot = slot;
        e.serialWritten = code == 0;
        e.serial = serial;
        e.resultCode = code;
        e.resultText = text;
        return e;
    };
    // Serial 0x12 comes before 0x10 on purpose: a summary that took the first and last lines as
    // the range would report 0012 to 0011 instead of 0010 to 0012.
    for (const auto& e : {entry(3, 0x12, 0, "Successful"), entry(1, 0x10, 0, "Successful"),
                          entry(4, 0, 2, "Erase fail"), entry(2, 0x11, 0, "Successful")})
        ASSERT_TRUE(day.Append(e));
}

// Asks once with the day given and once without it. Both must describe the same file, since the
// missing day is filled in from env.wallClock.
TEST_F(CliFixture, SummaryPrintsTheDaysRangeAsTextOrOneJsonObject) {
    const std::string day = records::LocalDay(wall);
    WriteDay(dir, wall);
    EXPECT_EQ(run({"summary", day}), gang::CliAllPassed) << err.str();
    EXPECT_EQ(out.str(), "day: " + day +
                             "\nattempts: 4\npasses: 3\nfails: 1\n  Erase fail: 1\n"
                             "lowest serial: 0010\nhighest serial: 0012\nduplicates: 0\n");
    out.str("");
    EXPECT_EQ(run({"--json", "summary"}), gang::CliAllPassed) << err.str();
    EXPECT_EQ(out.str(), "{\"day\":\"" + day +
                             "\",\"attempts\":4,\"passed\":3,\"failed\":1,"
                             "\"fails_by_reason\":[{\"text\":\"Erase fail\",\"count\":1}],"
                             "\"lowest_serial\":\"0010\",\"highest_serial\":\"0012\",\"duplicates\":[],"
                             "\"damaged_lines\":0}\n");
}

// A day with every kind of failure, begun by an older program whose line has
// no outcome: each cause is counted apart, also the three that the window
// shows as "Burn fail".
TEST_F(CliFixture, SummaryCountsEachCauseApart) {
    const std::string day = records::LocalDay(wall);
    // An output stream does not create folders; without this the file below would not be written.
    fs::create_directories(dir / "logs");
    // Binary mode keeps the \r\n line ends exactly as given. The header stops at duration_ms, so
    // this line has no outcome columns and can be counted only by its result text.
    std::ofstream(dir / "logs" / (day + ".csv"), std::ios::binary)
        << "timestamp,program,host,slot,device_path,vid_pid,image_file,image_crc32,image_sha256,serial,"
           "result_code,result_text,times_left,duration_ms\r\n"
           "2026-06-15T08:00:00.000+00:00,RV31K508_MP_Tool,bench,1,,,,,,,2,Erase fail,8,2100\r\n";
    using records::ResultCode;
    // Pairs each outcome code with the catalogue row that supplies its result text. Three codes
    // share RowBurnFail, so counting by text would merge them into one entry of 3.
    const struct {
        ResultCode code;
        int row;
    } kinds[] = {
        {ResultCode::Stopped, gang::RowStop},
        {ResultCode::DeviceOpenFailed, gang::RowOpenDeviceFail},
        {ResultCode::NoTimesLeft, gang::RowLeftNum0},
        {ResultCode::ImageUnreadable, gang::RowOpenFileFail},
        {ResultCode::ImageTooLarge, gang::RowFileTooBig},
        {ResultCode::EraseFailed, gang::RowEraseFail},
        {ResultCode::WriteFailed, gang::RowSendDataFail},
        {ResultCode::ReadBackFailed, gang::RowReadBackFail},
        {ResultCode::InfoBlockRejected, gang::RowBurnFail},
        {ResultCode::FinishRejected, gang::RowBurnFail},
        {ResultCode::NoSerialLeft, gang::RowBurnFail},
        {ResultCode::SerialNotStored, gang::RowSerialSaveFail},
    };
    // Uses the same folder and day as the older file above, so the new entries join that day's
    // log.
    records::ProductionLog log("RV31K508_MP_Tool", (dir / "logs").string() + "/", [this] { return wall; });
    std::string text, json;
    for (const auto& k : kinds) {
        records::LogEntry e;
        e.slot = 2;
        // A stop has its own result code, but the summary still counts it among the fails.
        e.resultCode = k.code == ResultCode::Stopped ? gang::BurnStopped : gang::BurnFailed;
        e.resultText = gang::CatalogueEnglish(k.row);
        // The comma and the quotes in the detail would split the columns if the log did not quote
        // the field.
        e.outcome = records::Outcome::Fail(k.code, "a step", "a reason, \"quoted\"");
        ASSERT_TRUE(log.Append(e));
        const std::string name(records::ResultCodeName(k.code));
        // The expected text and JSON grow in the order of the entries, after the older line's
        // "Erase fail". That line and the new EraseFailed entry stay two separate reasons.
        text += "  " + name + ": 1\n";
        json += ",{\"code\":" + std::to_string(static_cast<int>(k.code)) + ",\"name\":\"" + name + "\",\"count\":1}";
    }
    // Twelve kinds plus the older line make 13, which is both the attempts and the fails, as
    // nothing passed. With no serial written the range prints as "-" in text and null in JSON.
    const std::string fails = std::to_string(std::size(kinds) + 1);
    EXPECT_EQ(run({"summary"}), gang::CliAllPassed) << err.str();
    EXPECT_EQ(out.str(), "day: " + day + "\nattempts: " + fails + "\npasses: 0\nfails: " + fails +
                             "\n  Erase fail: 1\n" + text + "lowest serial: -\nhighest serial: -\nduplicates: 0\n");
    out.str("");
    EXPECT_EQ(run({"--json", "summary", day}), gang::CliAllPassed) << err.str();
    EXPECT_EQ(out.str(), "{\"day\":\"" + day + "\",\"attempts\":" + fails + ",\"passed\":0,\"failed\":" + fails +
                             ",\"fails_by_reason\":[{\"text\":\"Erase fail\",\"count\":1}" + json +
                             "],\"lowest_serial\":null,\"highest_serial\":null,\"duplicates\":[],"
                             "\"damaged_lines\":0}\n");
}

// What program and watch print for a finished run: the outcome in text and
// JSON, escaped for JSON.
TEST(RunResultLineTest, CarriesTheOutcome) {
    const struct Case {
        const char* name;
        int result;
        records::Outcome outcome;
        const char* text;
        const char* json;
    } cases[] = {
        {"pass", gang::BurnPassed, records::Outcome::Pass(), "slot 3: passed serial 0010 (2500 ms)",
         "{\"event\":\"result\",\"slot\":3,\"path\":\"p#0\",\"result\":\"passed\",\"code\":0,\"text\":\"Successful\","
         "\"outcome\":{\"code\":0,\"name\":\"passed\",\"step\":\"\",\"detail\":\"\"},"
         "\"serial\":\"0010\",\"times_left\":7,\"duration_ms\":2500}"},
        {"stop", gang::BurnStopped, records::Outcome::Stop("erase wait"),
         "slot 3: stopped: Stop [stopped at erase wait] (2500 ms)",
         "{\"event\":\"result\",\"slot\":3,\"path\":\"p#0\",\"result\":\"stopped\",\"code\":1,\"text\":\"Stop\","
         "\"outcome\":{\"code\":1,\"name\":\"stopped\",\"step\":\"erase wait\",\"detail\":\"\"},"
         "\"serial\":null,\"times_left\":7,\"duration_ms\":2500}"},
        {"failure with a detail to escape", gang::BurnFailed,
         records::Outcome::Fail(records::ResultCode::FinishRejected, "finish",
                                "finish request: \"C:\\dev\"\n设备 gone"),
         "slot 3: failed: Burn fail [finish-rejected at finish: finish request: \"C:\\dev\"\n设备 gone] (2500 ms)",
         "{\"event\":\"result\",\"slot\":3,\"path\":\"p#0\",\"result\":\"failed\",\"code\":2,\"text\":\"Burn fail\","
         "\"outcome\":{\"code\":18,\"name\":\"finish-rejected\",\"step\":\"finish\","
         "\"detail\":\"finish request: \\\"C:\\\\dev\\\"\\u000a设备 gone\"},"
         "\"serial\":null,\"times_left\":7,\"duration_ms\":2500}"},
    };
    for (const Case& c : cases) {
        gang::SlotRunRecord r;
        // Slots count from 0 in the record and from 1 in what is printed, so this one appears as
        // slot 3.
        r.slot = 2;
        r.devicePath = "p#0";
        r.timesLeft = 7;
        // This flag, not the value of serial, decides whether a serial is reported. The record
        // holds 0x10 in all three cases, yet the stopped and failed ones expect null in JSON and
        // no serial in text.
        r.serialWritten = c.result == gang::BurnPassed;
        r.serial = 0x10;
        r.result = c.result;
        r.resultText = c.result == gang::BurnPassed    ? "Successful"
                       : c.result == gang::BurnStopped ? "Stop"
                                                       : "Burn fail";
        r.outcome = c.outcome;
        r.durationMs = 2500;
        EXPECT_EQ(gang::RunResultLine(r, false), c.text) << c.name;
        EXPECT_EQ(gang::RunResultLine(r, true), c.json) << c.name;
    }
}

// The run log writes the outcome the engine hands it.
TEST_F(CliFixture, RunLogLineCarriesTheOutcome) {
    gang::RunLog runLog(gang::ProgrammerFiles(), {}, [this] { return wall; });
    gang::SlotRunRecord r;
    // Logged as 5, because the log counts slots from 1.
    r.slot = 4;
    r.result = gang::BurnFailed;
    r.resultText = "Read back fail";
    r.outcome = records::Outcome::Fail(records::ResultCode::ReadBackFailed, "read-back pass 10",
                                       "block 3: differs at 0x0184, \"A5\" not \"5A\"");
    // The same record goes in twice, so the differing attempt ids checked below cannot come from
    // the record; each call has to make its own.
    runLog.RecordRun(r);
    runLog.RecordRun(r);
    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 2u);
    const auto& row = file.rows[0];
    EXPECT_EQ(row[3], "5");
    EXPECT_EQ(row[records::ColResultText], "Read back fail");
    // Takes the four neighbouring outcome columns: code, name, step and detail. The end of an
    // iterator range is exclusive, hence the + 1. The quotes and the comma in the detail must come
    // back exactly as they went in.
    EXPECT_EQ(
        std::vector<std::string>(row.begin() + records::ColOutcomeCode, row.begin() + records::ColOutcomeDetail + 1),
        (std::vector<std::string>{"16", "read-back-failed", "read-back pass 10",
                                  "block 3: differs at 0x0184, \"A5\" not \"5A\""}));
    // Each run its own attempt id; no line, so no station or job.
    EXPECT_EQ(row[records::ColAttemptId].size(), 36u);
    EXPECT_NE(row[records::ColAttemptId], file.rows[1][records::ColAttemptId]);
    EXPECT_EQ(row[records::ColStation], "");
    EXPECT_EQ(row[records::ColJob], "");
    EXPECT_EQ(row[records::ColProgramVersion], platform::ToolVersion());
}

// What summary says about each kind of day, and its exit status.
TEST_F(CliFixture, SummaryOfDaysWithoutLogsAndOfLogsItCannotUse) {
    const std::string day = records::LocalDay(wall);
    const fs::path file = dir / "logs" / (day + ".csv");
    // A day without a file is an ordinary empty day and exits with success. Something at the
    // file's place that is not a log, or an argument that is not a real day written as YYYY-MM-DD,
    // is bad input.
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> make;  // what is at the day file's place
        int exit;
        std::string out;  // exactly; err then says nothing
    } cases[] = {
        {"no log", {"summary", "2026-01-31"}, [] {}, gang::CliAllPassed, "day: 2026-01-31\nno attempts\n"},
        {"no log, json",
         {"--json", "summary", "2026-01-31"},
         [] {},
         gang::CliAllPassed,
         "{\"day\":\"2026-01-31\",\"attempts\":0,\"passed\":0,\"failed\":0,\"fails_by_reason\":[],"
         "\"lowest_serial\":null,\"highest_serial\":null,\"duplicates\":[],\"damaged_lines\":0}\n"},
        {"no log today", {"summary"}, [] {}, gang::CliAllPassed, "day: " + day + "\nno attempts\n"},
        {"a folder in its place", {"summary"}, [&] { fs::create_directories(file); }, gang::CliBadInput, ""},
        {"not a log",
         {"summary"},
         [&] { std::ofstream(file) << "serial,result\r\n0001,0\r\n"; },
         gang::CliBadInput,
         ""},
        {"day not a date", {"summary", "2026-02-30"}, [] {}, gang::CliBadInput, ""},
        {"day in another form", {"summary", "15.12.2026"}, [] {}, gang::CliBadInput, ""},
        {"day with a path", {"summary", "../../config"}, [] {}, gang::CliBadInput, ""},
        {"day too short", {"summary", "2026-1-31"}, [] {}, gang::CliBadInput, ""},
    };
    for (const Case& c : cases) {
        // Clears whatever the previous case left, which may be a folder bearing the log's name,
        // then provides an empty logs folder for make to write into.
        fs::remove_all(dir / "logs");
        fs::create_directories(dir / "logs");
        c.make();
        out.str("");
        err.str("");
        EXPECT_EQ(run(c.args), c.exit) << c.name << "\n" << out.str() << err.str();
        EXPECT_EQ(out.str(), c.out) << c.name;
        // Holds in both directions: success says nothing on err, and a refusal must give a reason
        // there while out stays empty.
        EXPECT_EQ(err.str().empty(), c.exit == gang::CliAllPassed) << c.name << ": " << err.str();
    }
}

TEST_F(CliFixture, RemovalDuringARunFailsThatSlotOnly) {
    auto ids = bench.plugMany(2, false, 8);
    // Both slots reach the 2000 ms erase wait, possibly on different threads; exchange lets only
    // the first of them pull the mouse.
    std::atomic<bool> pulled{false};
    clock->setSleepHook([&](platform::Duration d) {
        // The length of the sleep is what identifies the erase wait, so a changed wait time in the
        // engine has to be changed here too.
        if (d == platform::ms(2000) && !pulled.exchange(true)) bench.unplug(ids[1]);
    });
    EXPECT_EQ(run({"program"}), gang::CliSomeFailed) << out.str();
    const auto lines = Lines(out.str());
    EXPECT_EQ(Count(lines, ": passed serial"), 1u) << out.str();
    EXPECT_EQ(Count(lines, ": failed: "), 1u) << out.str();
    EXPECT_EQ(Count(lines, ": removed"), 1u) << out.str();
    EXPECT_EQ(lines.back(), "done: 1 passed, 1 failed");
    // The interrupted run gets its log line as well as the one that passed.
    EXPECT_EQ(log().rows.size(), 2u);
}

// The order that lost a run: a started slot's mouse is pulled, and the
// removal handled, before that slot's worker has woken. The worker is held
// at its wake-up; the command line must keep waiting for it (the main loop
// goes round again) rather than end the engine under it, and the run must
// end with a result, printed and logged.
TEST_F(CliFixture, SlotEmptiedBeforeItsWorkerWokeStillEndsWithAResult) {
    const auto ids = bench.plugMany(1, false, 8);
    // Shared by the worker and the main thread, with m guarding the fields. The steps are: the
    // worker is held, the mouse is pulled, the main loop sleeps twice more, the worker is
    // released.
    struct Order {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, released = false, releasedByEngineEnd = false;
        int mainSleepsSincePull = -1;  // -1: not pulled yet
    } order;
    // The first wake-up of slot 0 blocks here. Waiting on cv gives up the mutex, so the main
    // thread's sleep hook can go on and take it.
    env.workerWoken = [&](int slot) {
        std::unique_lock<std::mutex> lock(order.m);
        if (slot == 0 && !order.held) {
            order.held = true;
            order.cv.wait(lock, [&] { return order.released; });
            return;
        }
        // Any other wake-up is the engine ending.
        if (!order.released) order.releasedByEngineEnd = order.released = true;
        // Wakes the held worker even when the engine ends too early; the test then fails on
        // releasedByEngineEnd instead of hanging.
        order.cv.notify_all();
    };
    const auto mainThread = std::this_thread::get_id();
    clock->setSleepHook([&](platform::Duration) {
        // Other threads can sleep on the same clock, and their sleeps say nothing about how far
        // the main loop has got.
        if (std::this_thread::get_id() != mainThread) return;
        std::lock_guard<std::mutex> lock(order.m);
        // Nothing is pulled until the worker is held, and nothing is left to do once it is
        // released.
        if (!order.held || order.released) return;
        if (order.mainSleepsSincePull < 0) {
            bench.unplug(ids[0]);  // handled at the loop's next turn
            // Counting starts at the pull: it sets 0, the next main-thread sleep makes 1, and the
            // one after makes 2 and releases the worker.
            order.mainSleepsSincePull = 0;
        } else if (++order.mainSleepsSincePull == 2) {
            // The loop has handled the removal and looked at the slot again.
            order.released = true;
            order.cv.notify_all();
        }
    });
    EXPECT_EQ(run({"program"}), gang::CliSomeFailed) << out.str();
    EXPECT_FALSE(order.releasedByEngineEnd) << "the engine was ended under a started slot";
    const auto lines = Lines(out.str());
    // The worker wakes to a mouse that is gone, so its run ends as a failure to open the device.
    EXPECT_EQ(Count(lines, "slot 1: failed: " + gang::CatalogueEnglish(gang::RowOpenDeviceFail)), 1u) << out.str();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done: 0 passed, 1 failed");
    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 1u);
    EXPECT_EQ(file.rows[0][10], std::to_string(gang::BurnFailed));
}

// The exit status and the closing line count every run of a mixed bench.
TEST_F(CliFixture, ExitStatusWhenSomeRunsPassAndSomeFail) {
    struct Case {
        const char* name;
        std::vector<int> timesLeft;  // per mouse, in slot order; 0 fails before the erase
        int exit;
        const char* done;
    } cases[] = {
        {"all pass", {8, 8}, gang::CliAllPassed, "done: 2 passed, 0 failed"},
        {"first fails", {0, 8}, gang::CliSomeFailed, "done: 1 passed, 1 failed"},
        {"last fails", {8, 8, 8, 0}, gang::CliSomeFailed, "done: 3 passed, 1 failed"},
        {"all fail", {0, 0}, gang::CliSomeFailed, "done: 0 passed, 2 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the scratch folder between cases, so the log holds just this case's runs when
        // its rows are counted below.
        TearDown();
        SetUp();
        sim::SimulatedBench fresh{clock, sim::NoLatency()};
        env.hid = fresh.bus();
        // plugMany gives one timesLeft to all the mice of a call, so each mouse gets a call of its
        // own.
        for (int t : c.timesLeft) fresh.plugMany(1, false, t);
        out.str("");
        EXPECT_EQ(run({"program"}), c.exit) << out.str() << err.str();
        const auto lines = Lines(out.str());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.done);
        // Runs that fail before the erase still leave a line in the log.
        EXPECT_EQ(log().rows.size(), c.timesLeft.size());
    }
}

// Every result line is printed only once its log line is on disk.
TEST_F(CliFixture, ResultIsLoggedBeforeItIsPrinted) {
    // Reads the day's log each time a result line is flushed.
    struct LogCheckingBuf : std::stringbuf {
        std::function<size_t()> logRows;
        std::vector<std::pair<size_t, size_t>> seen;  // (results printed, log lines then)
        // checked is the offset just past the last complete line examined, so no result is counted
        // twice. Text after the last line feed waits for a later flush.
        size_t checked = 0, results = 0;
        // Runs when the stream is flushed, which makes it the moment a result line becomes
        // visible. Returning 0 reports success to the stream.
        int sync() override {
            const std::string text = str();
            for (size_t end; (end = text.find('\n', checked)) != std::string::npos; checked = end + 1) {
                const std::string line = text.substr(checked, end - checked);
                // The closing line does not match: in "done: 2 passed, 1 failed" a number stands
                // between the colon and the word.
                if (line.find(": passed") != std::string::npos || line.find(": failed") != std::string::npos)
                    seen.emplace_back(++results, logRows());
            }
            return 0;
        }
    } buf;
    buf.logRows = [this] { return log().rows.size(); };
    std::ostream checking(&buf);
    env.out = &checking;
    bench.plugMany(2, false, 8);
    bench.plugMany(1, false, 0);
    EXPECT_EQ(run({"program"}), gang::CliSomeFailed) << buf.str();
    ASSERT_EQ(buf.seen.size(), 3u) << buf.str();
    // At least, not exactly: another slot may have logged its run before this line was printed, so
    // (1, 2) is fine while (2, 1) would mean a result shown ahead of its log line.
    for (const auto& [printed, logged] : buf.seen) EXPECT_GE(logged, printed) << buf.str();
}

// The log names the bytes a run programmed: the image file cut to nothing
// during the run changes nothing in its line, and a run that ended before it
// read an image names none.
TEST_F(CliFixture, LogNamesTheImageBytesTheRunProgrammed) {
    const auto ids = bench.plugMany(1, false, 8);
    bench.plugMany(1, false, 0);  // no cycles left: fails before the image is read
    const fs::path imageFile = dir / "fw.bin";
    std::vector<uint8_t> programmed;
    std::atomic<bool> cut{false};
    // Acts at the first erase wait, which only the mouse with cycles left reaches. The bytes are
    // copied before the file is cut, because they are the reference for the checks below.
    clock->setSleepHook([&](platform::Duration d) {
        if (d != platform::ms(2000) || cut.exchange(true)) return;
        std::ifstream in(imageFile, std::ios::binary);
        programmed.assign(std::istreambuf_iterator<char>(in), {});
        in.close();
        fs::resize_file(imageFile, 0);
    });
    EXPECT_EQ(run({"program"}), gang::CliSomeFailed) << out.str();
    // Also proves that the hook ran and that the run had written fw.bin by then, since SetUp
    // creates only fw.hex.
    ASSERT_FALSE(programmed.empty());
    EXPECT_EQ(fs::file_size(imageFile), 0u);
    const records::ImageDigest expected = records::DigestImage(programmed.data(), programmed.size());
    // Reads the mouse's own memory: it must hold the complete image although the file was emptied
    // during the erase wait.
    const std::vector<uint8_t> inMouse = bench.isp(ids[0])->peek(0, programmed.size());
    EXPECT_EQ(records::DigestImage(inMouse.data(), inMouse.size()).sha256, expected.sha256);

    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 2u);
    for (const auto& row : file.rows) {
        SCOPED_TRACE(row[3]);
        // Rows come in the order the runs finished, so the result code in column 10, not the
        // position, tells which mouse a row belongs to.
        const bool passed = row[10] == "0";
        EXPECT_EQ(row[3], passed ? "1" : "2");
        EXPECT_EQ(row[7], passed ? expected.crc32 : "");
        EXPECT_EQ(row[8], passed ? expected.sha256 : "");
    }
}

TEST_F(CliFixture, WatchProgramsArrivalsAndEndsAfterTheRunInProgress) {
    std::atomic<int> erases{0};
    // Ctrl-C comes during the second mouse's erase wait: that run still
    // finishes and passes.
    clock->setSleepHook([&](platform::Duration d) {
        // Each run makes one 2000 ms sleep, so the second one belongs to the mouse that arrives
        // later.
        if (d == platform::ms(2000) && ++erases == 2) interrupted = true;
    });
    bench.plugMany(1, false, 8);
    int code = -1;
    // watch does not return until it is interrupted, so it needs a thread of its own while the
    // test plugs in the second mouse.
    std::thread watcher([&] { code = run({"watch"}); });
    // A second mouse arrives while the watch runs.
    while (erases.load() == 0) std::this_thread::sleep_for(milliseconds(1));
    bench.plugMany(1, true, 8);
    // Must come before code, out and the log are read: until the join the watcher may still be
    // writing them.
    watcher.join();
    EXPECT_EQ(code, gang::CliAllPassed) << out.str() << err.str();
    const auto lines = Lines(out.str());
    EXPECT_EQ(Count(lines, ": passed serial"), 2u) << out.str();
    EXPECT_EQ(lines.back(), "done: 2 passed, 0 failed");
    EXPECT_EQ(log().rows.size(), 2u);
}

TEST_F(CliFixture, UnwritableLogIsToldOnceAndProgrammingGoesOn) {
    // A plain file with the folder's name prevents the logs folder from being created.
    std::ofstream(dir / "logs") << "a file where the folder should be";
    bench.plugMany(3, false, 8);
    EXPECT_EQ(run({"program"}), gang::CliAllPassed) << err.str();
    EXPECT_EQ(Count(Lines(out.str()), ": passed serial"), 3u);
    // Three runs fail to log, yet only one message may appear, and the exit status still reports
    // that all passed.
    EXPECT_EQ(Count(Lines(err.str()), "cannot be written"), 1u) << err.str();
}

}  // namespace
