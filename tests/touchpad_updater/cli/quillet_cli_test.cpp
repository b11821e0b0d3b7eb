// quillet-cli on a simulated touchpad in virtual time: exit codes, progress
// on stderr and the production log line of each try.
#include "platform/command_line.h"
#include "platform/records/digest.h"
#include "platform/records/production_log.h"
#include "tests/support/quillet/quillet_fixture.h"
#include "touchpad_updater/cli/quillet_cli.h"
#include "touchpad_updater/update_log.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

namespace quillet::testing {
namespace {

using namespace std::chrono;

// Runs the command line on the fixture's bus and clock. The two streams are not cleared between
// runs, so a second run in one test adds to the text of the first.
class QuilletCliTest : public QuilletFixture {
protected:
    std::ostringstream out, err;
    // Held fixed, so the day that names the log file is the same when the log is written and when
    // it is read back.
    system_clock::time_point wall = system_clock::from_time_t(1781500000);
    // Returns the exit code. The terminal flag chooses between plain progress lines and the
    // redrawn bar on the error stream.
    int run(const std::vector<std::string>& args = {}, bool terminal = false) {
        QuilletCliEnvironment env;
        env.hid = bus_;
        env.clock = pauses_;
        env.out = &out;
        env.err = &err;
        env.errIsTerminal = terminal;
        env.wallClock = [this] { return wall; };
        return RunQuilletCli(args, updater(), env);
    }
    // Finds the file by the local day of the same wall time that run() hands to the program.
    records::LogFile log() {
        return records::ReadLogFile((folder_ / "logs" / (records::LocalDay(wall) + ".csv")).string());
    }
    void RunTryWithoutInitAnswer();
};

TEST_F(QuilletCliTest, ExitCodes) {
    struct Case {
        const char* name;
        bool image, touchpad, badChecksum;
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {"help", false, false, false, {"--help"}, QuilletCliPassed},
        {"bad argument", true, true, false, {"--fast"}, QuilletCliBadInput},
        {"no firmware file", false, true, false, {}, QuilletCliBadInput},
        {"no touchpad", true, false, false, {}, QuilletCliNoDevice},
        {"passes", true, true, false, {"update"}, QuilletCliPassed},
        {"page checksum always wrong", true, true, true, {}, QuilletCliFailed},
    };
    // GoogleTest has already called SetUp once, so each case first takes that fixture down and
    // builds a new one; the last one is left to GoogleTest's own TearDown. This keeps files and
    // touchpads of one case out of the next.
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        WriteConfig("RetryCnt=2\n");
        if (c.image) WriteImage(TestImage());
        if (c.touchpad) {
            PlugTouchpad();
            sim::TouchpadModel::Faults f;
            if (c.badChecksum) {
                f.badChecksumPage = 3;
                // The negative count keeps page 3 wrong on each try, as the case's name says, so a
                // retry cannot rescue the update.
                f.badChecksumTimes = -1;
            }
            touchpad_->setFaults(f);
        }
        // The streams still hold the output of the earlier cases, so a failure message shows that
        // as well.
        EXPECT_EQ(run(c.args), c.exit) << c.name << "\n" << out.str() << err.str();
    }
}

TEST_F(QuilletCliTest, OneUpdateWithPlainProgressLinesAndOneLogLine) {
    WriteConfig();
    WriteImage(TestImage());
    PlugTouchpad();
    ASSERT_EQ(run(), QuilletCliPassed) << err.str();
    EXPECT_EQ(touchpad_->initCount(), 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(out.str().rfind("passed ", 0), 0u) << out.str();
    EXPECT_NE(err.str().find("progress 100%\n"), std::string::npos) << err.str();
    // The bar returns to the start of its line with '\r'; plain progress must not contain one.
    EXPECT_EQ(err.str().find('\r'), std::string::npos);

    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 1u);
    const auto& row = file.rows[0];
    EXPECT_EQ(row[1], "Quillet");
    EXPECT_EQ(row[3], "");  // no slot
    // Vendor and product id, each as four hexadecimal digits with leading zeros.
    EXPECT_EQ(row[5], "1234:00AB");
    EXPECT_EQ(row[6], folder() + "fw.dump");
    // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(row[8].size(), 64u);
    EXPECT_EQ(row[10], "0");
    EXPECT_EQ(row[11], "Passed");
}

// The log names the bytes the try sent: the .dump file cut to nothing
// during the transfer changes nothing in its line.
TEST_F(QuilletCliTest, LogNamesTheImageBytesTheTrySent) {
    WriteConfig();
    const std::vector<uint8_t> image = TestImage();
    WriteImage(image);
    PlugTouchpad();
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> cut{false};
    // The worker's first pause comes after its attempt has read the file.
    clock_->setSleepHook([&](platform::Duration) {
        // Pauses of the test's own thread are passed over before the flag is touched. exchange()
        // returns the old value, so the first worker pause gets through and cuts the file, and
        // later ones return at once.
        if (std::this_thread::get_id() == mainThread || cut.exchange(true)) return;
        std::filesystem::resize_file(folder_ / "fw.dump", 0);
    });
    ASSERT_EQ(run(), QuilletCliPassed) << err.str();
    // The hook holds references to this test's locals, so it is taken off before they go out of
    // scope; the clock lives on until after the test body.
    clock_->setSleepHook({});
    // If the worker had never paused, the file would be intact and the digests below would prove
    // nothing.
    ASSERT_TRUE(cut);
    // Computed from the bytes in memory, as the file on disk is empty by now.
    const records::ImageDigest sent = records::DigestImage(image.data(), image.size());
    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 1u);
    EXPECT_EQ(file.rows[0][7], sent.crc32);
    EXPECT_EQ(file.rows[0][8], sent.sha256);
}

TEST_F(QuilletCliTest, ProgressIsABarOnATerminal) {
    WriteConfig();
    WriteImage(TestImage());
    PlugTouchpad();
    ASSERT_EQ(run({}, true), QuilletCliPassed);
    // At 100% the bar is 40 '#' wide, and only then does the line end.
    EXPECT_NE(err.str().find("\r[" + std::string(40, '#') + "] 100%\n"), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("progress "), std::string::npos);
}

// One try whose init burn never gets an answer.
void QuilletCliTest::RunTryWithoutInitAnswer() {
    // One try gives exactly one log row, which the callers rely on.
    WriteConfig("RetryCnt=1\n");
    WriteImage(TestImage());
    PlugTouchpad();
    sim::TouchpadModel::Faults f;
    f.commandGetFails = true;
    touchpad_->setFaults(f);
    // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(run(), QuilletCliFailed);
}

TEST_F(QuilletCliTest, FailedTryIsLoggedAsFailed) {
    ASSERT_NO_FATAL_FAILURE(RunTryWithoutInitAnswer());
    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 1u);
    EXPECT_EQ(file.rows[0][10], "1");
    EXPECT_EQ(file.rows[0][11], "Failed");
}

// The transfer's outcome reaches the log line and the result line.
TEST_F(QuilletCliTest, FailedTryNamesItsOutcome) {
    ASSERT_NO_FATAL_FAILURE(RunTryWithoutInitAnswer());
    // The system's own text for EPIPE is looked up, as its wording differs between platforms.
    const std::string detail = "init burn: get feature: " + std::generic_category().message(EPIPE);
    // The detail begins with the step: the line does not say it twice.
    EXPECT_EQ(out.str(), "failed " + folder() + "fw.dump [init-burn-failed: " + detail + "]\n");
    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 1u);
    const auto& row = file.rows[0];
    // The outcome's code, name, step and detail lie in adjacent columns; the + 1 takes in the
    // last, as the end of a range is exclusive.
    EXPECT_EQ(
        std::vector<std::string>(row.begin() + records::ColOutcomeCode, row.begin() + records::ColOutcomeDetail + 1),
        (std::vector<std::string>{"42", "init-burn-failed", "init burn", detail}));
}

// The log line of a try carries the outcome the worker hands over.
TEST_F(QuilletCliTest, LogLineCarriesTheOutcome) {
    // Writes to the log directly, without a transfer, but with the fixture's wall time so that
    // log() finds the file.
    UpdateLog updateLog(updater().files(), updater().debugLog, [this] { return wall; });
    UpdateRecord record;
    record.outcome = records::Outcome::Fail(records::ResultCode::PageChecksumMismatch, "page 3 checksum",
                                            "device 0x12AB, image 0x12AC");
    updateLog.RecordUpdate(record);
    // The same record again: whatever differs between the two rows was made for the row and not
    // taken from the record.
    updateLog.RecordUpdate(record);
    const records::LogFile file = log();
    ASSERT_EQ(file.rows.size(), 2u);
    const auto& row = file.rows[0];
    EXPECT_EQ(row[records::ColResultText], "Failed");
    EXPECT_EQ(
        std::vector<std::string>(row.begin() + records::ColOutcomeCode, row.begin() + records::ColOutcomeDetail + 1),
        (std::vector<std::string>{"46", "page-checksum-mismatch", "page 3 checksum", "device 0x12AB, image 0x12AC"}));
    // Each try its own attempt id; no line, so no station or job.
    EXPECT_EQ(row[records::ColAttemptId].size(), 36u);
    EXPECT_NE(row[records::ColAttemptId], file.rows[1][records::ColAttemptId]);
    EXPECT_EQ(row[records::ColStation], "");
    EXPECT_EQ(row[records::ColJob], "");
    EXPECT_EQ(row[records::ColProgramVersion], platform::ToolVersion());
}

// The brackets hold the outcome's name, then "at" and the step, then the detail. The step is
// dropped when it is empty or when the detail already begins with it: "end burn" with "end burn:
// get feature: gone" shows the step once. A stop has a step but no detail, and a failure carrying
// a passing outcome gets no brackets.
TEST(QuilletResultLineTest, NamesTheOutcomeOfAFailure) {
    const struct Case {
        bool passed;
        records::Outcome outcome;
        const char* line;
    } cases[] = {
        {true, records::Outcome::Pass(), "passed /fw/a b.dump"},
        {false, records::Outcome::Fail(records::ResultCode::InitBurnFailed, "init burn", "answer not \"OK\""),
         "failed /fw/a b.dump [init-burn-failed at init burn: answer not \"OK\"]"},
        {false, records::Outcome::Fail(records::ResultCode::FirmwareUnreadable, "", "fw.dump: No such file"),
         "failed /fw/a b.dump [firmware-unreadable: fw.dump: No such file]"},
        {false, records::Outcome::Stop("page 5 data"), "failed /fw/a b.dump [stopped at page 5 data]"},
        {false, records::Outcome::Fail(records::ResultCode::EndBurnFailed, "end burn", "end burn: get feature: gone"),
         "failed /fw/a b.dump [end-burn-failed: end burn: get feature: gone]"},
        {false, records::Outcome::Pass(), "failed /fw/a b.dump"},  // a try that did not say why
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateResultLine(c.passed, "/fw/a b.dump", c.outcome), c.line);
}

}  // namespace
}  // namespace quillet::testing
