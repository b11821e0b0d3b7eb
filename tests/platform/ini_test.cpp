#include "platform/ini/private_profile.h"
#include "tests/common/native_line_ends.h"
#include "tests/common/process_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>


using namespace platform::ini;
namespace fs = std::filesystem;

namespace {

using testsupport::Native;

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ini_test_" + std::to_string(testsupport::ProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "config.ini").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir / "config.ini", fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    void Put(const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string Get() {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t FilesInDir() {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
    std::string file;
};

struct ReadCase {
    const char* content;  // nullptr: no file
    const char* section;
    const char* key;
    const char* expectString;  // default "dflt"
    int expectInt;             // default -7
};

const ReadCase kReads[] = {
    {nullptr, "Device", "VID", "dflt", -7},
    {"", "Device", "VID", "dflt", -7},
    {"[Device]\nVID=1539\n", "Device", "VID", "1539", 1539},
    {"[Device]\nVID=1539\n", "device", "vid", "1539", 1539},
    {"[Device]\nVID=1539\n", "Firmware", "VID", "dflt", -7},
    {"[Device]\nVID=1539\n", "Device", "PID", "dflt", -7},
    {"  [ Device ]  \n   VID   =   42   \n", "Device", "VID", "42", 42},
    {"[Device]\nVID=\t42\t\n", " Device ", " VID ", "42", 42},
    {"[Device]\r\nVID=42\r\nPID=7\r\n", "Device", "PID", "7", 7},
    {"\xEF\xBB\xBF[Device]\nVID=42\n", "Device", "VID", "42", 42},
    {"[Device]\nVID=42", "Device", "VID", "42", 42},  // no line end at the end
    {"[Device]\nVID=\"12\"\n", "Device", "VID", "12", 12},
    {"[Device]\nVID=\" 12 \"\n", "Device", "VID", " 12 ", 12},
    {"[Device]\nVID=\"12\n", "Device", "VID", "\"12", 0},
    {"[Device]\nVID=12\"\n", "Device", "VID", "12\"", 12},
    {"[Device]\nVID=\"\n", "Device", "VID", "\"", 0},
    {"[Device]\nVID=\"\"\n", "Device", "VID", "", -7},
    {"[Device]\nVID=12 ; comment\n", "Device", "VID", "12 ; comment", 12},
    {"[Device]\nVID=1\nVID=2\n", "Device", "VID", "1", 1},
    {"[Device]\nPID=1\n[Device]\nVID=2\n", "Device", "VID", "dflt", -7},
    {"[Device]\nVID=1\n[Device]\nVID=2\n", "Device", "VID", "1", 1},
    {"VID=5\n[Device]\nPID=1\n", "Device", "VID", "dflt", -7},
    {"[Device]\nVID\nVID=9\n", "Device", "VID", "9", 9},
    {"[Device]\nVID=\n", "Device", "VID", "", -7},
    {"[Device]\nVID=   \n", "Device", "VID", "", -7},
    {"[Device]\nVID=abc\n", "Device", "VID", "abc", 0},
    {"[Device]\nVID=-12\n", "Device", "VID", "-12", -12},
    {"[Device]\nVID=+12\n", "Device", "VID", "+12", 12},
    {"[Device]\nVID=-\n", "Device", "VID", "-", 0},
    {"[Device]\nVID=12abc\n", "Device", "VID", "12abc", 12},
    {"[Device]\nVID=0x10\n", "Device", "VID", "0x10", 0},
    {"[Device]\nVID=007\n", "Device", "VID", "007", 7},
    {"[Device]\nVID=1 2\n", "Device", "VID", "1 2", 1},
    {"[Device]\nVID=2147483647\n", "Device", "VID", "2147483647", 2147483647},
    {"[Device]\nVID=2147483648\n", "Device", "VID", "2147483648", -2147483647 - 1},
    {"[Device]\nVID=4294967297\n", "Device", "VID", "4294967297", 1},
    {"[Device]\nVID=a=b\n", "Device", "VID", "a=b", 0},
    {"[Device]\nVID=1\n[Other]\n", "Device", "VID", "1", 1},
    {"[Other]\nVID=1\n", "Device", "VID", "dflt", -7},
    {"[Dev\nVID=1\n", "Dev", "VID", "dflt", -7},
    {"[Firmware]\nPath=C:\\fw\\a b.hex\n", "Firmware", "Path", "C:\\fw\\a b.hex", 0},
    {"[Firmware]\nPath=/tmp/固件.hex\n", "Firmware", "Path", "/tmp/固件.hex", 0},
};

TEST_F(IniTest, ReadTable) {
    for (const ReadCase& c : kReads) {
        std::error_code ec;
        fs::remove(file, ec);
        if (c.content) Put(c.content);
        const std::string what = std::string(c.content ? c.content : "<no file>") + " / " + c.section + "/" + c.key;
        EXPECT_EQ(GetProfileString(file, c.section, c.key, "dflt"), c.expectString) << what;
        EXPECT_EQ(GetProfileInt(file, c.section, c.key, -7), c.expectInt) << what;
    }
}

TEST_F(IniTest, StringIsCutInUtf16Units) {
    // "固" is one UTF-16 unit (3 UTF-8 bytes); U+1F600 is two units (4 bytes).
    Put("[S]\nK=ab固\xF0\x9F\x98\x80x\n");
    EXPECT_EQ(GetProfileString(file, "S", "K", "", 0), "");
    EXPECT_EQ(GetProfileString(file, "S", "K", "", 2), "ab");
    EXPECT_EQ(GetProfileString(file, "S", "K", "", 3), "ab固");
    EXPECT_EQ(GetProfileString(file, "S", "K", "", 4), "ab固");  // no half surrogate pair
    EXPECT_EQ(GetProfileString(file, "S", "K", "", 5), "ab固\xF0\x9F\x98\x80");
    EXPECT_EQ(GetProfileString(file, "S", "K", "", 99), "ab固\xF0\x9F\x98\x80x");
    EXPECT_EQ(GetProfileString(file, "S", "Missing", "0001", 3), "000");
    EXPECT_EQ(GetProfileString(file, "S", "K", "").size(), 10u);
    Put("[S]\nK=" + std::string(300, 'a') + "\n");
    EXPECT_EQ(GetProfileString(file, "S", "K", ""), std::string(259, 'a'));
}

struct WriteCase {
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

const WriteCase kWrites[] = {
    // Missing file: created.
    {nullptr, "Device", "Serial number", "17", "[Device]\nSerial number=17\n"},
    {"", "Device", "VID", "1", "[Device]\nVID=1\n"},
    // Replace in place, key spelled as the file has it; other lines untouched.
    {"; head\n[Device]\n  vid = 5 \nPID=7\n", "DEVICE", "VID", "1539", "; head\n[Device]\nvid=1539\nPID=7\n"},
    {"[Device]\r\nVID=5\r\nPID=7\r\n", "Device", "PID", "40980", "[Device]\r\nVID=5\r\nPID=40980\r\n"},
    {"[Device]\nVID=5", "Device", "VID", "6", "[Device]\nVID=6"},
    {"[Device]\nVID=1\nVID=2\n", "Device", "VID", "3", "[Device]\nVID=3\nVID=2\n"},
    {"[Device]\nVID=1\n[Device]\nVID=2\n", "Device", "VID", "3", "[Device]\nVID=3\n[Device]\nVID=2\n"},
    {"\xEF\xBB\xBF[Device]\nVID=1\n", "Device", "VID", "2", "\xEF\xBB\xBF[Device]\nVID=2\n"},
    {"[Firmware]\nPath=old\n", "Firmware", "Path", "", "[Firmware]\nPath=\n"},
    // Missing key: at the end of its section, before blank lines.
    {"[Device]\nVID=1\n\n[Firmware]\nPath=x\n", "Device", "PID", "2",
     "[Device]\nVID=1\nPID=2\n\n[Firmware]\nPath=x\n"},
    {"[Device]\r\nVID=1\r\n", "Device", "PID", "2", "[Device]\r\nVID=1\r\nPID=2\r\n"},
    {"[Device]\nVID=1", "Device", "PID", "2", "[Device]\nVID=1\nPID=2\n"},
    {"[Device]\n", "Device", "PID", "2", "[Device]\nPID=2\n"},
    {"[Device]", "Device", "PID", "2", "[Device]\nPID=2\n"},
    {"[Device]\n\n\n", "Device", "PID", "2", "[Device]\nPID=2\n\n\n"},
    {"[Device]\nVID\n", "Device", "VID", "2", "[Device]\nVID\nVID=2\n"},
    {"VID=9\n[Device]\n", "Device", "VID", "2", "VID=9\n[Device]\nVID=2\n"},
    // Missing section: at the end of the file after a blank line.
    {"[Device]\nVID=1\n", "Firmware", "Path", "C:\\a.hex", "[Device]\nVID=1\n\n[Firmware]\nPath=C:\\a.hex\n"},
    {"[Device]\r\nVID=1", "Firmware", "Path", "p", "[Device]\r\nVID=1\r\n\r\n[Firmware]\r\nPath=p\r\n"},
    {"[Device]\nVID=1\n\n", "Firmware", "Path", "p", "[Device]\nVID=1\n\n[Firmware]\nPath=p\n"},
    {"; only a comment\n", " Firmware ", " Path ", "p", "; only a comment\n\n[Firmware]\nPath=p\n"},
};

TEST_F(IniTest, WriteTable) {
    for (const WriteCase& c : kWrites) {
        std::error_code ec;
        fs::remove(file, ec);
        if (c.before) Put(c.before);
        const std::string what = std::string(c.before ? c.before : "<no file>") + " / " + c.key + "=" + c.value;
        EXPECT_TRUE(WriteProfileString(file, c.section, c.key, c.value)) << what;
        const bool hadLineEnd = c.before && std::string(c.before).find('\n') != std::string::npos;
        EXPECT_EQ(Get(), hadLineEnd ? std::string(c.after) : Native(c.after)) << what;
        EXPECT_EQ(FilesInDir(), 1u) << what;  // no temporary file left
    }
}

TEST_F(IniTest, WriteThenReadBack) {
    EXPECT_TRUE(WriteProfileString(file, "Firmware", "Path", "/home/op/固件 v2.hex"));
    EXPECT_TRUE(WriteProfileString(file, "Device", "VID", "1539"));
    EXPECT_TRUE(WriteProfileString(file, "device", "vid", "-3"));
    EXPECT_EQ(GetProfileString(file, "Firmware", "Path", ""), "/home/op/固件 v2.hex");
    EXPECT_EQ(GetProfileInt(file, "Device", "VID", 0), -3);
    EXPECT_EQ(Get(), Native("[Firmware]\nPath=/home/op/固件 v2.hex\n\n[Device]\nVID=-3\n"));
}

TEST_F(IniTest, FailedWriteLeavesOldFile) {
    const std::string before = "[Device]\nVID=1\n";
    Put(before);
    // A line break in the value would add lines of its own.
    EXPECT_FALSE(WriteProfileString(file, "Device", "VID", "1\n[Evil]"));
    EXPECT_EQ(Get(), before);
    // Read-only file: refused, as on Windows.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(WriteProfileString(file, "Device", "VID", "2"));
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(FilesInDir(), 1u);
    // Missing folder.
    EXPECT_FALSE(WriteProfileString((dir / "nope" / "config.ini").string(), "Device", "VID", "2"));
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(IniTest, WriteKeepsPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits";
#endif
    Put("[Device]\nVID=1\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(WriteProfileString(file, "Device", "VID", "2"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
