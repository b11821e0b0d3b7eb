#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/updater_context.h"

#include <string>
#include <vector>

namespace quillet::testing {
namespace {

using ConfigTest = QuilletFixture;

TEST_F(ConfigTest, NoConfigGivesDefaults) {
    EXPECT_FALSE(LoadConfig(updater()));
    EXPECT_EQ(updater().context.filesFolder, folder());
    EXPECT_FALSE(updater().debugLog.enabled());
    EXPECT_EQ(updater().context.vid, 0);
    EXPECT_EQ(updater().context.pid, 0);
    EXPECT_FALSE(updater().context.autoStart);
    EXPECT_EQ(updater().context.reportDelayMs, 5);
    EXPECT_EQ(updater().context.retryCnt, 5);
    EXPECT_EQ(updater().context.dumpFilePath, "");
}

TEST_F(ConfigTest, ReadsEveryKey) {
    WriteFile("config.ini", "[Device]\ndebug=1\nVID=4464\nPID=171\nAuto=1\nMS=0\nRetryCnt=2\n");
    WriteFile("fw.dump", "x");
    EXPECT_TRUE(LoadConfig(updater()));
    EXPECT_TRUE(updater().debugLog.enabled());
    EXPECT_EQ(updater().context.vid, 4464);
    EXPECT_EQ(updater().context.pid, 171);
    EXPECT_TRUE(updater().context.autoStart);
    EXPECT_EQ(updater().context.reportDelayMs, 0);
    EXPECT_EQ(updater().context.retryCnt, 2);
    EXPECT_EQ(updater().context.dumpFilePath, folder() + "fw.dump");
}

// Values out of range or not numbers: the key's default, and a log line
// that names the key when debug is on.
TEST_F(ConfigTest, BadValuesGiveTheDefaultAndALogLine) {
    struct Case {
        const char* line;
        const char* key;
        int debug, vid, pid, autoStart, ms, retry;
    };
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
        updater().debugLog.SetSink([&](const std::string& text) { lines.push_back(text); });
        WriteFile("config.ini", std::string("[Device]\ndebug=1\n") + c.line + "\n");
        LoadConfig(updater());
        updater().debugLog.SetSink({});
        EXPECT_EQ(updater().debugLog.enabled(), c.debug != 0);
        EXPECT_EQ(updater().context.vid, c.vid);
        EXPECT_EQ(updater().context.pid, c.pid);
        EXPECT_EQ(updater().context.autoStart, c.autoStart != 0);
        EXPECT_EQ(updater().context.reportDelayMs, c.ms);
        EXPECT_EQ(updater().context.retryCnt, c.retry);
        if (c.key) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(std::string(c.key) + "="), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // Not a number for debug itself: off, so nothing is logged.
    WriteFile("config.ini", "[Device]\ndebug=on\nVID=x\n");
    LoadConfig(updater());
    EXPECT_FALSE(updater().debugLog.enabled());
}

}  // namespace
}  // namespace quillet::testing
