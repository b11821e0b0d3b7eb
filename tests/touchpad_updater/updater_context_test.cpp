/*
 * Writes config.ini files into the fixture's folder, runs LoadConfig on the fixture's updater and
 * compares the resulting context and debug switch with the expected values. The cases go from no
 * file at all, through a file of good values, to files with a single odd line. A bad value costs
 * only its own key, and the complaint is logged only if the same file turns debug on.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/updater_context.h"

#include <string>
#include <vector>

namespace quillet::testing {
namespace {

using ConfigTest = QuilletFixture;

TEST_F(ConfigTest, NoConfigGivesDefaults) {
    EXPECT_FALSE(LoadConfig(Updater()));
    EXPECT_EQ(Updater().context.filesFolder, Folder());
    EXPECT_FALSE(Updater().debugLog.Enabled());
    EXPECT_EQ(Updater().context.vid, 0);
    EXPECT_EQ(Updater().context.pid, 0);
    EXPECT_FALSE(Updater().context.autoStart);
    EXPECT_EQ(Updater().context.reportDelayMs, 5);
    EXPECT_EQ(Updater().context.retryCnt, 5);
    EXPECT_EQ(Updater().context.dumpFilePath, "");
}

TEST_F(ConfigTest, ReadsEveryKey) {
    // MS=0 shows that zero counts as a value and does not fall back to the default of 5.
    WriteFile("config.ini", "[Device]\ndebug=1\nVID=4464\nPID=171\nAuto=1\nMS=0\nRetryCnt=2\n");
    // No key names the dump file: the path is expected to be the folder plus this name, and empty
    // in the test that writes neither file.
    WriteFile("fw.dump", "x");
    EXPECT_TRUE(LoadConfig(Updater()));
    EXPECT_TRUE(Updater().debugLog.Enabled());
    EXPECT_EQ(Updater().context.vid, 4464);
    EXPECT_EQ(Updater().context.pid, 171);
    EXPECT_TRUE(Updater().context.autoStart);
    EXPECT_EQ(Updater().context.reportDelayMs, 0);
    EXPECT_EQ(Updater().context.retryCnt, 2);
    EXPECT_EQ(Updater().context.dumpFilePath, Folder() + "fw.dump");
}

// Values out of range or not numbers: the key's default, and a log line
// that names the key when debug is on.
TEST_F(ConfigTest, BadValuesGiveTheDefaultAndALogLine) {
    struct Case {
        const char* line;
        const char* key;
        int debug, vid, pid, autoStart, ms, retry;
    };
    // 70000 is past the 65535 a 16-bit id can hold; 2147483647 fits an int and is refused all the
    // same, so MS has a lower ceiling. The rows with a null key are good values that must log
    // nothing.
    const Case cases[] = {
        {"VID=70000", "VID", 1, 0, 0, 0, 5, 5},
        {"VID=-1", "VID", 1, 0, 0, 0, 5, 5},
        {"PID=0603x", "PID", 1, 0, 0, 0, 5, 5},
        {"PID=abc", "PID", 1, 0, 0, 0, 5, 5},
        {"MS=-5", "MS", 1, 0, 0, 0, 5, 5},
        {"MS=2147483647", "MS", 1, 0, 0, 0, 5, 5},
        {"RetryCnt=99999999999", "RetryCnt", 1, 0, 0, 0, 5, 5},
        {"RetryCnt=-3", "RetryCnt", 1, 0, 0, 0, 5, 5},
        {"Auto=yes", "Auto", 1, 0, 0, 0, 5, 5},
        {"VID=0x0603", nullptr, 1, 0x603, 0, 0, 5, 5},
        {"PID= 42 ", nullptr, 1, 0, 42, 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> lines;
        Updater().debugLog.SetSink([&](const std::string& text) { lines.push_back(text); });
        WriteFile("config.ini", std::string("[Device]\ndebug=1\n") + c.line + "\n");
        LoadConfig(Updater());
        // The sink refers to this round's `lines`, so it is removed before they go out of scope
        // and before an ASSERT can leave the test.
        Updater().debugLog.SetSink({});
        EXPECT_EQ(Updater().debugLog.Enabled(), c.debug != 0);
        EXPECT_EQ(Updater().context.vid, c.vid);
        EXPECT_EQ(Updater().context.pid, c.pid);
        EXPECT_EQ(Updater().context.autoStart, c.autoStart != 0);
        EXPECT_EQ(Updater().context.reportDelayMs, c.ms);
        EXPECT_EQ(Updater().context.retryCnt, c.retry);
        if (c.key) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(std::string(c.key) + "="), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // Not a number for debug itself: off, so nothing is logged.
    WriteFile("config.ini", "[Device]\ndebug=on\nVID=x\n");
    LoadConfig(Updater());
    EXPECT_FALSE(Updater().debugLog.Enabled());
}

}  // namespace
}  // namespace quillet::testing
