/*
 * Checks the INI reader and writer on real files whose bytes the tests choose themselves. Most
 * tests walk a table: a row gives the file's content, a section and key, and the expected outcome;
 * the loop lays out the file, calls the profile functions and compares values or whole file
 * contents. All of them work on the fixture's one path, so a row has to replace or remove what the
 * row before it left. The write tests also count the folder's entries, which shows up any extra
 * file a write leaves behind.
 */
#include "platform/ini/private_profile.h"
#include "tests/common/native_line_ends.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace platform::ini;
namespace fs = std::filesystem;

namespace {

using testsupport::Native;

// GoogleTest builds a new fixture for each test, so file state carries over between the rows of
// one test but not through the members from one test to the next.
class IniTest : public ::testing::Test {
protected:
    // Sets the path only. No file exists until Put or a write makes one, and WriteThenReadBack
    // relies on that to start from nothing.
    void SetUp() override { file_ = (dir_ / "config.ini").string(); }
    // Gives back the owner rights that FailedWriteLeavesOldFile takes away. It runs before the
    // members are destroyed, so the file is writable again by the time scratch_ goes.
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw when the file was never created.
        fs::permissions(dir_ / "config.ini", fs::perms::owner_all, ec);
    }
    // Replaces the whole content. Binary mode keeps "\n" from becoming "\r\n" on Windows, and the
    // string's own length is used, so the zero bytes of UTF-16 text are written too. The temporary
    // stream closes at the end of the statement, before the code under test opens the file.
    void Put(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
    // Raw bytes, line ends and byte-order mark included. A file that cannot be opened reads as "",
    // the same as an empty one.
    std::string Get() {
        std::ifstream in(file_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Counts folders as well as files, without descending into them; 1 means that config.ini
    // stands alone.
    size_t FilesInDir() {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
    // its value from this one.
    testsupport::ScratchFolder scratch_{"ini_test"};
    fs::path dir_ = scratch_.Path();
    std::string file_;
};

// One row serves both readers. The integer default is -7 rather than 0 so that a missing or empty
// value (-7) can be told from text that does not start with a number (0).
struct ReadCase {
    const char* content;  // nullptr: no file
    const char* section;
    const char* key;
    const char* expectString;  // default "dflt"
    int expectInt;             // default -7
};

// Duplicates: the first section of a name is the one searched, and the first key in it wins. One
// matching pair of quotes is taken off, and blanks inside it stay. Integers stop at the first
// character that does not fit: "0x12g5" gives 0x12 = 18. Too large numbers keep their low 32 bits:
// 4294967297 is 2^32 + 1 and gives 1, 0x1FFFFFFFF gives -1. The smallest int is spelled
// -2147483647 - 1 because 2147483648 does not fit an int literal.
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
    // "0x" (small x only) reads hexadecimal, after an optional sign.
    {"[Device]\nVID=0x10\n", "Device", "VID", "0x10", 16},
    {"[Device]\nVID=0x0603\n", "Device", "VID", "0x0603", 1539},
    {"[Device]\nVID=0xfFfF\n", "Device", "VID", "0xfFfF", 65535},
    {"[Device]\nVID=-0x10\n", "Device", "VID", "-0x10", -16},
    {"[Device]\nVID=\" 0x10\"\n", "Device", "VID", " 0x10", 16},
    {"[Device]\nVID=0x12g5\n", "Device", "VID", "0x12g5", 18},
    {"[Device]\nVID=0x1FFFFFFFF\n", "Device", "VID", "0x1FFFFFFFF", -1},
    {"[Device]\nVID=0X10\n", "Device", "VID", "0X10", 0},
    {"[Device]\nVID=0x\n", "Device", "VID", "0x", 0},
    {"[Device]\nVID=00x10\n", "Device", "VID", "00x10", 0},
    {"[Device]\nVID=0x-5\n", "Device", "VID", "0x-5", 0},
    {"[Device]\nVID=x10\n", "Device", "VID", "x10", 0},
    {"[Device]\nVID=1a\n", "Device", "VID", "1a", 1},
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
        // Without this a nullptr row would read the file of the row before. The error code
        // swallows the case of no file yet.
        fs::remove(file_, ec);
        // nullptr leaves the file missing, while "" creates an empty one; both must give the
        // defaults.
        if (c.content) Put(c.content);
        const std::string what = std::string(c.content ? c.content : "<no file>") + " / " + c.section + "/" + c.key;
        EXPECT_EQ(GetProfileString(file_, c.section, c.key, "dflt"), c.expectString) << what;
        EXPECT_EQ(GetProfileInt(file_, c.section, c.key, -7), c.expectInt) << what;
    }
}

// The last argument limits the result in UTF-16 units, though the result itself is UTF-8. The
// value here is a, b, 固, U+1F600, x: 1 + 1 + 1 + 2 + 1 = 6 units.
TEST_F(IniTest, StringIsCutInUtf16Units) {
    // "固" is one UTF-16 unit (3 UTF-8 bytes); U+1F600 is two units (4 bytes).
    Put("[S]\nK=ab固\xF0\x9F\x98\x80x\n");
    EXPECT_EQ(GetProfileString(file_, "S", "K", "", 0), "");
    EXPECT_EQ(GetProfileString(file_, "S", "K", "", 2), "ab");
    EXPECT_EQ(GetProfileString(file_, "S", "K", "", 3), "ab固");
    // Three units are used up and one is left, but the next character needs two, so it is dropped
    // whole.
    EXPECT_EQ(GetProfileString(file_, "S", "K", "", 4), "ab固");  // no half surrogate pair
    EXPECT_EQ(GetProfileString(file_, "S", "K", "", 5), "ab固\xF0\x9F\x98\x80");
    EXPECT_EQ(GetProfileString(file_, "S", "K", "", 99), "ab固\xF0\x9F\x98\x80x");
    // The default is cut by the same limit as a value from the file.
    EXPECT_EQ(GetProfileString(file_, "S", "Missing", "0001", 3), "000");
    // size() counts bytes, not units: 2 + 3 + 4 + 1 = 10.
    EXPECT_EQ(GetProfileString(file_, "S", "K", "").size(), 10u);
    Put("[S]\nK=" + std::string(300, 'a') + "\n");
    // With no limit given, 259 units are kept, so 300 letters lose their last 41.
    EXPECT_EQ(GetProfileString(file_, "S", "K", ""), std::string(259, 'a'));
}

// File bytes in UTF-16 with a byte-order mark, from text the compiler encodes.
std::string Utf16(const std::u16string& text, bool littleEndian) {
    // The mark is U+FEFF in the file's own byte order.
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    // Units are split one by one with no check for pairs, which is what lets a lone surrogate
    // through. 固 is U+56FA: FA 56 in little-endian order, 56 FA in big-endian.
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    }
    return bytes;
}
// The mark is part of the result, so a file is made by one call on its whole text. Adding a single
// char afterwards leaves half a unit at the end.
std::string Le(const std::u16string& text) { return Utf16(text, true); }
std::string Be(const std::u16string& text) { return Utf16(text, false); }

// U+D800 with no partner.
std::u16string LoneSurrogate(const std::u16string& before, const std::u16string& after) {
    return before + char16_t(0xD800) + after;
}

// bytes is a std::string, not a const char* as in ReadCase: UTF-16 text holds zero bytes, which
// would end a C string early.
struct EncodedRead {
    const char* what;
    std::string bytes;
    const char* section;
    const char* key;
    const char* expectString;  // default "dflt"
    int expectInt;             // default -7
};

TEST_F(IniTest, ReadsEveryEncoding) {
    const std::u16string config = u"[Firmware]\r\nPath=C:\\固件\\a.hex\r\n[Device]\r\nVID=0x0603\r\nPID=40980\r\n";
    // Whatever the file's encoding, values are expected in UTF-8. What cannot be decoded comes
    // back as U+FFFD, the bytes EF BF BD, and the rest of the value survives. A stray last byte is
    // ignored: "K=12" followed by the lone byte "3" still reads 12.
    const EncodedRead cases[] = {
        {"UTF-16 LE", Le(config), "Firmware", "Path", "C:\\固件\\a.hex", 0},
        {"UTF-16 LE", Le(config), "device", "vid", "0x0603", 1539},
        {"UTF-16 BE", Be(config), "Firmware", "Path", "C:\\固件\\a.hex", 0},
        {"UTF-16 BE", Be(config), "Device", "PID", "40980", 40980},
        {"UTF-16 LE, LF", Le(u"[S]\nK=1\nL=2"), "S", "L", "2", 2},
        {"UTF-16 BE, blanks and quotes", Be(u" [ S ] \n K = \" 7 \" \n"), "S", "K", " 7 ", 7},
        {"UTF-16 LE, outside the BMP", Le(u"[S]\nK=a😀z\n"), "S", "K", "a\xF0\x9F\x98\x80z", 0},
        {"UTF-16 LE, lone surrogate", Le(LoneSurrogate(u"[S]\nK=a", u"z\n")), "S", "K", "a\xEF\xBF\xBDz", 0},
        // Broken files: odd length, a mark and nothing else.
        {"UTF-16 LE, stray last byte", Le(config) + "X", "Device", "PID", "40980", 40980},
        {"UTF-16 LE, stray byte after a line without end", Le(u"[S]\r\nK=12") + "3", "S", "K", "12", 12},
        {"UTF-16 LE, mark and half a unit", "\xFF\xFE[", "S", "K", "dflt", -7},
        {"UTF-16 BE, mark only", "\xFE\xFF", "S", "K", "dflt", -7},
        {"UTF-8 mark, broken byte", "\xEF\xBB\xBF[S]\nK=a\xFFz\n", "S", "K", "a\xEF\xBF\xBDz", 0},
#ifndef _WIN32
        // No mark and not UTF-8: the legacy code page, GB18030 here.
        {"GBK path", "[Firmware]\r\nPath=C:\\\xB9\xCC\xBC\xFE\\a.hex\r\n", "Firmware", "Path", "C:\\固件\\a.hex", 0},
        {"GBK file, hex integer", "[Device]\nName=\xB9\xCC\nVID=0x0603\n", "Device", "VID", "0x0603", 1539},
        // cp1252 "Müller": FC 6C is a GB18030 character.
        {"cp1252 byte that GB18030 reads", "[Firmware]\nPath=C:\\M\xFCller.hex\n", "Firmware", "Path",
         "C:\\M\xE9\xBB\xAEler.hex", 0},
        // cp1252 "café": E9 2E is no GB18030 sequence.
        {"cp1252 byte that GB18030 cannot read", "[Firmware]\nPath=C:\\caf\xE9.hex\n", "Firmware", "Path",
         "C:\\caf\xEF\xBF\xBD.hex", 0},
        // The whole file is in one encoding: UTF-8 bytes in a GBK file read as GB18030.
        {"UTF-8 bytes in a GBK file", "[S]\nA=\xC3\xA9\nB=\xB9\xCC\n", "S", "A", "\xE8\x8C\x85", 0},
#endif
    };
    // No removal between rows is needed, since each row has content and Put overwrites the file.
    for (const EncodedRead& c : cases) {
        Put(c.bytes);
        const std::string what = std::string(c.what) + " / " + c.section + "/" + c.key;
        EXPECT_EQ(GetProfileString(file_, c.section, c.key, "dflt"), c.expectString) << what;
        EXPECT_EQ(GetProfileInt(file_, c.section, c.key, -7), c.expectInt) << what;
    }
}

// Holds whole files before and after, so a change to any line other than the one written fails the
// row as well.
struct EncodedWrite {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    // Because empty stands for refusal, a row cannot expect a successful write to leave an empty
    // file.
    std::string after;  // empty: the write fails and the file stays as it was
};

TEST_F(IniTest, WritesKeepTheEncoding) {
    // Used by the row that holds a mark and nothing else: with no line end in the file to follow,
    // the platform's own is expected.
    const std::u16string nl = Native("\n") == "\n" ? u"\n" : u"\r\n";  // a file without line ends
    const EncodedWrite cases[] = {
        {"UTF-16 LE, replace", Le(u"; 注释\r\n[Firmware]\r\nPath=old\r\n[Device]\r\nVID=1\r\n"), "Firmware", "Path",
         "D:\\新固件.hex", Le(u"; 注释\r\n[Firmware]\r\nPath=D:\\新固件.hex\r\n[Device]\r\nVID=1\r\n")},
        {"UTF-16 BE, new key", Be(u"[Device]\nVID=1\n\n[Firmware]\nPath=x\n"), "Device", "PID", "2",
         Be(u"[Device]\nVID=1\nPID=2\n\n[Firmware]\nPath=x\n")},
        {"UTF-16 LE, new section", Le(u"[Device]\r\nVID=1"), "Firmware", "Path", "p",
         Le(u"[Device]\r\nVID=1\r\n\r\n[Firmware]\r\nPath=p\r\n")},
        {"UTF-16 LE, mark only", "\xFF\xFE", "Device", "VID", "1", Le(u"[Device]" + nl + u"VID=1" + nl)},
        {"UTF-16 BE, outside the BMP", Be(u"[S]\nK=1\n"), "S", "K", "\xF0\x9F\x98\x80", Be(u"[S]\nK=😀\n")},
        {"UTF-16 LE, lone surrogate elsewhere stays", Le(LoneSurrogate(u"[S]\nA=", u"\nK=1\n")), "S", "K", "2",
         Le(LoneSurrogate(u"[S]\nA=", u"\nK=2\n"))},
        {"UTF-16 LE, stray last byte dropped", Le(u"[S]\r\nK=1\r\n") + "X", "S", "K", "2", Le(u"[S]\r\nK=2\r\n")},
        {"UTF-16 LE, stray byte, new section", Le(u"[S]\r\nK=1") + "X", "T", "K", "2",
         Le(u"[S]\r\nK=1\r\n\r\n[T]\r\nK=2\r\n")},
        {"UTF-8 mark, broken byte elsewhere stays", "\xEF\xBB\xBF[S]\nA=\xFF\nK=1\n", "S", "K", "\xC3\xA9",
         "\xEF\xBB\xBF[S]\nA=\xFF\nK=\xC3\xA9\n"},
        // Refused: texts that are not UTF-8, a key that would read as a section.
        {"not UTF-8 into UTF-8", "[S]\nK=1\n", "S", "K", "\xFF", ""},
        {"not UTF-8 into UTF-16", Le(u"[S]\nK=1\n"), "S", "K", "a\xC3", ""},
        {"key that reads as a section", "[S]\nK=1\n", "S", "[a]", "1", ""},
#ifndef _WIN32
        {"GBK, replace", "[Firmware]\r\nPath=C:\\\xB9\xCC\xBC\xFE\\a.hex\r\n[Device]\r\nName=\xB9\xCC\r\n", "Firmware",
         "Path", "D:\\新固件.hex",
         "[Firmware]\r\nPath=D:\\\xD0\xC2\xB9\xCC\xBC\xFE.hex\r\n[Device]\r\nName=\xB9\xCC\r\n"},
        {"GBK, new key", "[Device]\nName=\xB9\xCC\n", "Device", "Path", "固",
         "[Device]\nName=\xB9\xCC\nPath=\xB9\xCC\n"},
        {"GBK, last GBK text replaced by ASCII", "[S]\nK=\xB9\xCC\n", "S", "K", "abc", "[S]\nK=abc\n"},
        // U+E81E (private use) has no GB18030 code in glibc's table.
        {"GBK, character without a code", "[S]\nK=\xB9\xCC\n", "S", "K", "\xEE\xA0\x9E", ""},
        // Without its last GBK text the file would be UTF-8, and A would read "é".
        {"GBK, write that would change another line", "[S]\nA=\xC3\xA9\nK=\xB9\xCC\n", "S", "K", "x", ""},
#endif
#ifdef _WIN32
        // Runic has no code in any ANSI code page: the system would write "?".
        {"ANSI, character without a code", "[S]\nK=caf\xE9\n", "S", "K", "\xE1\x9A\xA0", ""},
#endif
    };
    for (const EncodedWrite& c : cases) {
        Put(c.before);
        // Decides both the expected return value and which content the file must have afterwards.
        const bool ok = !c.after.empty();
        EXPECT_EQ(WriteProfileString(file_, c.section, c.key, c.value), ok) << c.what;
        EXPECT_EQ(Get(), ok ? c.after : c.before) << c.what;
        if (ok) {
            // Matching bytes are not enough: the reader must also detect the encoding of the new
            // file and return the UTF-8 value that was passed in.
            EXPECT_EQ(GetProfileString(file_, c.section, c.key, "dflt"), c.value) << c.what;
        }
        EXPECT_EQ(FilesInDir(), 1u) << c.what;
    }
}

// Plain C strings will do here, as no row contains a zero byte. In rows whose file has no line
// end, after is spelled with "\n" and WriteTable converts it.
struct WriteCase {
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// A replaced line is rewritten as key=value without its blanks: "  vid = 5 " becomes "vid=1539".
// Among duplicates only the first is changed, matching what the reader returns. A line without "="
// is no key, so "VID" alone stays and "VID=2" is added below it. Blanks around the section and key
// passed in are dropped before they are written.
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
    {"[Device]\nVID=1\n\n[Firmware]\nPath=x\n", "Device", "PID", "2", "[Device]\nVID=1\nPID=2\n\n[Firmware]\nPath=x\n"},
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
        // Gives nullptr rows a missing file, so that creation is tested and not replacement.
        fs::remove(file_, ec);
        if (c.before) Put(c.before);
        const std::string what = std::string(c.before ? c.before : "<no file>") + " / " + c.key + "=" + c.value;
        EXPECT_TRUE(WriteProfileString(file_, c.section, c.key, c.value)) << what;
        // A file with a line end has set its own style, and after must match exactly; "\r\n"
        // counts too, as it contains "\n". A missing file, an empty one or "[Device]" alone has
        // none, so the platform's line end is expected.
        const bool hadLineEnd = c.before && std::string(c.before).find('\n') != std::string::npos;
        EXPECT_EQ(Get(), hadLineEnd ? std::string(c.after) : Native(c.after)) << what;
        EXPECT_EQ(FilesInDir(), 1u) << what;  // no temporary file left
    }
}

// Starts without a file: the first write creates it, the second adds a section after a blank line,
// and the third replaces the value although its section and key are in another case.
TEST_F(IniTest, WriteThenReadBack) {
    EXPECT_TRUE(WriteProfileString(file_, "Firmware", "Path", "/home/op/固件 v2.hex"));
    EXPECT_TRUE(WriteProfileString(file_, "Device", "VID", "1539"));
    EXPECT_TRUE(WriteProfileString(file_, "device", "vid", "-3"));
    EXPECT_EQ(GetProfileString(file_, "Firmware", "Path", ""), "/home/op/固件 v2.hex");
    EXPECT_EQ(GetProfileInt(file_, "Device", "VID", 0), -3);
    // The names keep the spelling of the write that created them, and -3 has replaced 1539 with no
    // second line.
    EXPECT_EQ(Get(), Native("[Firmware]\nPath=/home/op/固件 v2.hex\n\n[Device]\nVID=-3\n"));
}

TEST_F(IniTest, FailedWriteLeavesOldFile) {
    const std::string before = "[Device]\nVID=1\n";
    Put(before);
    // A line break in the value would add lines of its own.
    EXPECT_FALSE(WriteProfileString(file_, "Device", "VID", "1\n[Evil]"));
    // The refusal must come before the file is touched, so the bytes are compared and not just the
    // result.
    EXPECT_EQ(Get(), before);
    // Read-only file: refused, as on Windows.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(WriteProfileString(file_, "Device", "VID", "2"));
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(FilesInDir(), 1u);
    // Missing folder.
    EXPECT_FALSE(WriteProfileString((dir_ / "nope" / "config.ini").string(), "Device", "VID", "2"));
    // The folder "nope" would be counted here, so this also shows that a write does not create
    // missing folders.
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(IniTest, WriteKeepsPermissions) {
#ifdef _WIN32
    // Returns from the test at once, so the lines below are compiled on Windows but not run there.
    GTEST_SKIP() << "POSIX permission bits";
#endif
    Put("[Device]\nVID=1\n");
    // Set after Put, because the mode of a new file depends on the umask. Read and write for the
    // owner and read for the group is 0640, which a file newly created in place of the old one
    // would not normally have.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(WriteProfileString(file_, "Device", "VID", "2"));
    // The mask keeps the nine read, write and execute bits and leaves set-uid, set-gid and sticky
    // out of the comparison.
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
