/*
 * Checks the debug log's on/off switch, its length limit and its standard error output. Two tests
 * print through the updater's debugLog and compare what the fixture's log_ captured, while the
 * last one swaps the process's own standard error for a pipe and reads back what arrived.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/debug_log.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
// Binary mode keeps the C runtime from turning a line feed into two characters, which would break
// the byte comparison at the end.
#define pipe(fds) _pipe(fds, 256, _O_BINARY)
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace quillet::testing {
namespace {

using DebugLogTest = QuilletFixture;

TEST_F(DebugLogTest, DebugLogIsSilentWithDebugZero) {
    LoadConfig(Updater());
    Updater().debugLog.Print("FindDevice: %s", "x");
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DebugLogTest, DebugLogCutsTo511Units) {
    Updater().debugLog.SetEnabled(true);
    Updater().debugLog.Print("%s", std::string(600, 'x').c_str());
    // 509 ASCII units, then a 3-byte character (1 unit), then one that needs
    // a surrogate pair (2 units): only the first fits.
    Updater().debugLog.Print("%s%s%s", std::string(509, 'y').c_str(), "\xE4\xB8\xAD", "\xF0\x9F\x98\x80");
    Updater().debugLog.Print("Page %d Checksum = 0x%04x", 3, 0xF8E2);
    auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(511, 'x'));
    EXPECT_EQ(lines[1], std::string(509, 'y') + "\xE4\xB8\xAD");
    EXPECT_EQ(lines[2], "Page 3 Checksum = 0xf8e2");
}

TEST_F(DebugLogTest, StandardErrorGetsOneLinePerCall) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    WriteToStandardError("Retry");
    WriteToStandardError("Device IN\n");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    char buffer[64] = {};
    // The two lines take 16 bytes, so they fit in the pipe unread. Both write ends are closed by
    // now, so an empty pipe would end the read instead of blocking it.
    const auto n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "Retry\nDevice IN\n");
}

}  // namespace
}  // namespace quillet::testing
