/*
 * Checks how the updater reads its settings, picks a firmware file and writes its debug output.
 * LoadConfig fills the shared updaterContext from the scratch folder, and DebugLog consults the
 * debug flag there, so a test sets that flag or loads a config before it logs. The file search and
 * the standard error writer are called directly.
 */
#include "quillet_fixture.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
// Binary mode keeps Windows from translating line ends, which would upset the exact comparison of
// what was written.
#define pipe(fds) _pipe(fds, 256, _O_BINARY)
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace quillet::testing {
namespace {

using ConfigTest = QuilletFixture;

// The folder is filled in even when there is no config file to read.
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
    // 70000 does not fit in 16 bits and leaves 70000 - 65536 = 4464. MS=0 shows that a written
    // zero replaces the default of 5.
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

// The extension matches in either case, but only as the whole ending after a dot, and folders are
// passed over: d.dump sorts before e.dump and is still not chosen.
TEST_F(ConfigTest, FirmwareFileIsFirstDumpByName) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        std::string chosen;  // empty: none
    };
    const Case cases[] = {
        {{"a.txt", "b.DUMP", "c.dump"}, {}, "b.DUMP"},
        {{"z.dump", "m.dump"}, {}, "m.dump"},
        {{"x.dump.bak", "x.dumps", "dump", "e.dump"}, {"d.dump"}, "e.dump"},
        {{"x.dump.bak", "x.dumps", "dump"}, {"d.dump"}, ""},
    };
    for (const auto& c : cases) {
        // Emptied for each case, or files of an earlier one could be chosen.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        for (auto& f : c.files) WriteFile(f, "1");
        for (auto& d : c.dirs) std::filesystem::create_directory(folder_ / d);
        std::string out;
        FindFileByExtension(folder(), ".dump", out);
        EXPECT_EQ(out, c.chosen.empty() ? "" : folder() + c.chosen) << c.chosen;
    }
}

TEST_F(ConfigTest, FolderTooLongOrMissingFindsNothing) {
    std::string out;
    FindFileByExtension(folder() + std::string(300, 'a') + "/", ".dump", out);
    EXPECT_EQ(out, "");
    FindFileByExtension(folder() + "missing/", ".dump", out);
    EXPECT_EQ(out, "");
}

TEST_F(ConfigTest, DebugLogIsSilentWithDebugZero) {
    LoadConfig();
    DebugLog("FindDevice: %s", "x");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ConfigTest, DebugLogCutsTo511Units) {
    updaterContext.debug = 1;
    DebugLog("%s", std::string(600, 'x').c_str());
    // 509 ASCII units, then a 3-byte character (1 unit), then one that needs
    // a surrogate pair (2 units): only the first fits.
    DebugLog("%s%s%s", std::string(509, 'y').c_str(), "\xE4\xB8\xAD", "\xF0\x9F\x98\x80");
    // A short text after the two cut ones comes out whole.
    DebugLog("Page %d Checksum = 0x%04x", 3, 0xF8E2);
    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(511, 'x'));
    EXPECT_EQ(lines[1], std::string(509, 'y') + "\xE4\xB8\xAD");
    EXPECT_EQ(lines[2], "Page 3 Checksum = 0xf8e2");
}

// A line end is added to "Retry" but not doubled after "Device IN\n".
TEST_F(ConfigTest, StandardErrorGetsOneLinePerCall) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Kept so that standard error is back in place before the comparison, whose failure message
    // may go there.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    WriteToStandardError("Retry");
    WriteToStandardError("Device IN\n");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    char buffer[64] = {};
    // Both lines are already in the pipe, so one read gets them; a failed read returns -1, which
    // the comparison turns into an empty string.
    const auto n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "Retry\nDevice IN\n");
}

}  // namespace
}  // namespace quillet::testing
