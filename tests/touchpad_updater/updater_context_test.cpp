#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/updater_context.h"

namespace quillet::testing {
namespace {

using ConfigTest = QuilletFixture;

TEST_F(ConfigTest, NoConfigGivesDefaults) {
    EXPECT_EQ(LoadConfig(), 0);
    EXPECT_EQ(updaterContext.exeFolder, folder());
    EXPECT_EQ(updaterContext.debug, 0);
    EXPECT_EQ(updaterContext.vid, 0);
    EXPECT_EQ(updaterContext.pid, 0);
    EXPECT_EQ(updaterContext.autoStart, 0);
    EXPECT_EQ(updaterContext.reportDelayMs, 5);
    EXPECT_EQ(updaterContext.retryCnt, 5);
    EXPECT_EQ(updaterContext.dumpFilePath, "");
}

TEST_F(ConfigTest, ReadsEveryKeyAndKeepsLow16BitsOfIds) {
    WriteFile("config.ini", "[Device]\ndebug=1\nVID=70000\nPID=171\nAuto=1\nMS=0\nRetryCnt=2\n");
    WriteFile("fw.dump", "x");
    EXPECT_EQ(LoadConfig(), 1);
    EXPECT_EQ(updaterContext.debug, 1);
    EXPECT_EQ(updaterContext.vid, 4464);
    EXPECT_EQ(updaterContext.pid, 171);
    EXPECT_EQ(updaterContext.autoStart, 1);
    EXPECT_EQ(updaterContext.reportDelayMs, 0);
    EXPECT_EQ(updaterContext.retryCnt, 2);
    EXPECT_EQ(updaterContext.dumpFilePath, folder() + "fw.dump");
}

}  // namespace
}  // namespace quillet::testing
