// [Line] in config.ini and the station's token file: no line unless a server
// is named, clear messages for odd values, and a token read only from a file
// nobody else may read.
#include "station/line_settings.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct LineSettingsTest : ::testing::Test {
    testsupport::ScratchFolder scratch{"line_settings"};
    std::string config = (scratch.path() / "config.ini").string();
    std::string tokenFile = (scratch.path() / "line-token").string();

    void WriteConfig(const std::string& text) { std::ofstream(config, std::ios::binary) << text; }
    void WriteToken(const std::string& text, int mode = 0600) {
        fs::remove_all(tokenFile);
        std::ofstream(tokenFile, std::ios::binary) << text;
#ifndef _WIN32
        ASSERT_EQ(chmod(tokenFile.c_str(), static_cast<mode_t>(mode)), 0);
#else
        (void)mode;
#endif
    }
};

// What [Line] says, with a good token beside it.
TEST_F(LineSettingsTest, ConfigIniTellsWhetherAndHowTheStationIsOnALine) {
    const std::string goodLine = "Station=bench-1\r\nJob=mouse-2026-12\r\n";
    const struct Case {
        const char* name;
        std::string ini;
        bool onLine;
        std::string error;   // a part of the message; empty: no error
        std::string server;  // when all is well
    } cases[] = {
        {"no config.ini", "", false, "", ""},
        {"no [Line]", "[Firmware]\r\nPath=fw.hex\r\n", false, "", ""},
        {"empty Server: no line", "[Line]\r\nServer=\r\n" + goodLine, false, "", ""},
        {"http", "[Line]\r\nServer=http://line.local:8080\r\n" + goodLine, true, "", "http://line.local:8080"},
        {"https, trailing slash, blanks and case", "[line]\r\n server = HTTPS://line.example/ \r\n" + goodLine, true,
         "", "HTTPS://line.example"},
        {"no scheme", "[Line]\r\nServer=line.local:8080\r\n" + goodLine, true,
         "config.ini [Line] Server \"line.local:8080\" not a URL: it must begin with http:// or https://", ""},
        {"another scheme", "[Line]\r\nServer=ftp://line.local\r\n" + goodLine, true, "must begin with http://", ""},
        {"no host", "[Line]\r\nServer=http://:8080\r\n" + goodLine, true, "names no host", ""},
        {"bad port", "[Line]\r\nServer=http://line.local:99999\r\n" + goodLine, true, "no valid port", ""},
        {"a query", "[Line]\r\nServer=http://line.local/?x=1\r\n" + goodLine, true, "'?'", ""},
        {"a password in the URL", "[Line]\r\nServer=https://bench:secret@line.local\r\n" + goodLine, true, "user name",
         ""},
        {"empty station", "[Line]\r\nServer=http://line.local\r\nStation=\r\nJob=mouse\r\n", true,
         "config.ini [Line] Station is empty", ""},
        {"no station", "[Line]\r\nServer=http://line.local\r\nJob=mouse\r\n", true, "Station is empty", ""},
        {"station with a blank", "[Line]\r\nServer=http://line.local\r\nStation=bench 1\r\nJob=mouse\r\n", true,
         "Station \"bench 1\" is not a name of the line", ""},
        {"no job", "[Line]\r\nServer=http://line.local\r\nStation=bench-1\r\n", true, "Job is empty", ""},
        {"job with a slash", "[Line]\r\nServer=http://line.local\r\nStation=bench-1\r\nJob=a/b\r\n", true,
         "Job \"a/b\" is not a name", ""},
        {"CA file missing", "[Line]\r\nServer=https://line.local\r\n" + goodLine + "CA file=nowhere.pem\r\n", true,
         "CA file", ""},
    };
    WriteToken(kToken + "\n");
    for (const Case& c : cases) {
        fs::remove(config);
        if (!c.ini.empty()) WriteConfig(c.ini);
        const station::LineSetup setup = station::LoadLineSetup(config);
        EXPECT_EQ(setup.onLine, c.onLine) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(setup.error, "") << c.name;
        } else {
            EXPECT_NE(setup.error.find(c.error), std::string::npos) << c.name << ": " << setup.error;
        }
        if (!c.server.empty() && setup.error.empty()) {
            EXPECT_EQ(setup.settings.server, c.server) << c.name;
            EXPECT_EQ(setup.settings.station, "bench-1") << c.name;
            EXPECT_EQ(setup.settings.job, "mouse-2026-12") << c.name;
            EXPECT_EQ(setup.settings.token, kToken) << c.name;
        }
    }

    // A CA file beside config.ini, named without its folder.
    std::ofstream(scratch.path() / "line-ca.pem") << "PEM";
    WriteConfig("[Line]\r\nServer=https://line.local\r\n" + goodLine + "CA file=line-ca.pem\r\n");
    const station::LineSetup withCa = station::LoadLineSetup(config);
    EXPECT_EQ(withCa.error, "");
    EXPECT_TRUE(fs::equivalent(fs::path(withCa.settings.caFile), scratch.path() / "line-ca.pem"))
        << withCa.settings.caFile;
}

// The token is read only from a regular file of the user running the
// program that no one else may read or write; every refusal names the file
// and says what to do.
TEST_F(LineSettingsTest, TokenFileOnlyWhenNobodyElseMayReadIt) {
    const struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;  // a part of the message; empty: the token is read
    } cases[] = {
        {"mode 600", [&] { WriteToken(kToken + "\n"); }, ""},
        {"upper case, blanks and CR LF", [&] { WriteToken("  " + std::string(64, 'A') + " \r\n"); }, ""},
        {"missing", [&] { fs::remove_all(tokenFile); },
         "is missing: put the station's token in it and run `chmod 600 "},
        {"a folder", [&] { fs::remove_all(tokenFile), fs::create_directories(tokenFile); }, "is not a regular file"},
        {"not a token", [&] { WriteToken("hello\n"); }, "does not hold a station token"},
        {"two tokens", [&] { WriteToken(kToken + "\n" + kToken + "\n"); }, "does not hold a station token"},
        {"empty", [&] { WriteToken(""); }, "does not hold a station token"},
#ifndef _WIN32
        {"mode 644", [&] { WriteToken(kToken, 0644); }, "may be read or written by others (mode 644): run `chmod 600 "},
        {"mode 640", [&] { WriteToken(kToken, 0640); }, "(mode 640)"},
        {"mode 602", [&] { WriteToken(kToken, 0602); }, "(mode 602)"},
        {"a link to a good file",
         [&] {
             fs::remove_all(tokenFile);
             const fs::path target = scratch.path() / "elsewhere";
             std::ofstream(target) << kToken;
             chmod(target.c_str(), 0600);
             fs::create_symlink(target, tokenFile);
         },
         "is a symbolic link"},
        {"a FIFO", [&] { fs::remove_all(tokenFile), mkfifo(tokenFile.c_str(), 0600); }, "is not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        c.make();
        const station::TokenFile read = station::ReadTokenFile(tokenFile);
        if (c.error.empty()) {
            EXPECT_EQ(read.error, "") << c.name;
            ASSERT_TRUE(read.token) << c.name;
            EXPECT_EQ(read.token->size(), 64u) << c.name;
            EXPECT_EQ(*read.token == kToken || *read.token == std::string(64, 'a'), true) << c.name;
        } else {
            EXPECT_FALSE(read.token) << c.name;
            EXPECT_NE(read.error.find(c.error), std::string::npos) << c.name << ": " << read.error;
            EXPECT_EQ(read.error.rfind(tokenFile, 0), 0u) << c.name << ": names the file first: " << read.error;
        }
    }

    // Through config.ini: the station is on the line but cannot work on it.
    WriteConfig("[Line]\r\nServer=http://line.local\r\nStation=bench-1\r\nJob=mouse\r\n");
    fs::remove_all(tokenFile);
    const station::LineSetup setup = station::LoadLineSetup(config);
    EXPECT_TRUE(setup.onLine);
    EXPECT_NE(setup.error.find(tokenFile + " is missing"), std::string::npos) << setup.error;
    EXPECT_EQ(setup.settings.token, "");
}

#ifndef _WIN32
// Only root can give a file away; as anyone else this case cannot be made.
TEST_F(LineSettingsTest, TokenFileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    WriteToken(kToken);
    ASSERT_EQ(chown(tokenFile.c_str(), 65534, 65534), 0);
    const station::TokenFile read = station::ReadTokenFile(tokenFile);
    EXPECT_FALSE(read.token);
    EXPECT_NE(read.error.find("belongs to user id 65534, not to the user running the program (0)"), std::string::npos)
        << read.error;
}
#endif

}  // namespace
