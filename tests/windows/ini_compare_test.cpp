// Our INI layer read side by side with the system's GetPrivateProfileStringW
// and GetPrivateProfileIntW: every file of the table, every query, the same
// answers. Writes go through each side's own writer (ours and
// WritePrivateProfileStringW) on twin files and are compared by what reads
// back, since the system rewrites whole files in its own way.
//
// Files without a byte-order mark are read by Windows in the ANSI code page,
// and by us too unless all of the file is UTF-8, so non-ASCII text appears
// only in files with a mark (UTF-8, UTF-16 LE or BE) and in one file that is
// not UTF-8, which both read through the ANSI code page.
#include "platform/win/utf16.h"

#include <windows.h>
// <windows.h> names its own win.ini functions like ours, as macros.
#undef GetProfileString
#undef GetProfileInt
#undef WriteProfileString

#include "platform/ini/private_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::win::Utf8ToWide;
using platform::win::WideToUtf8;

const char* const kFiles[] = {
    nullptr,  // no file at all
    "",
    "[Device]\r\nVID=1539\r\nPID=4128\r\n",
    "[Device]\nVID=1539\nPID=4128",
    "  [ Device ]  \n   VID   =   42   \n\tPID\t=\t7\t\n",
    "[Device]\nName=\"quoted value\"\nHalf=\"open\nInner=a\"b\"c\nEmpty=\"\"\nSpaced=\" 12 \"\n",
    "[Device]\nVID=1\nVID=2\n[device]\nVID=3\nPID=9\n",
    "VID=5\n[Device]\n; comment\nnoequals\n;PID=7\nVID=8\nName=a=b\n",
    // One file split over two lines, like the long one below.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "[N]\na=-12\nb=+7\nc=12abc\nd=abc\ne=\nf= 99\ng=4294967297\nh=0x10\ni=007\nj=-\nk=2147483648\n"
    "l=1 2\nm=   \nn=0X10\no=-0x10\np=0x\nq=0xfFfF\nr=0x1FFFFFFFF\ns=0x12g5\nt=0b101\nu=0o17\n",
    "\xEF\xBB\xBF[Device]\nVID=77\nName=\xE4\xB8\xAD\xE6\x96\x87 \xE5\x9B\xBA\xE4\xBB\xB6\n",
    "[Firmware]\nPath=C:\\fw\\a b.hex\n[Device]\nauto=1\n",
    "[Dev\nVID=1\n[Device]\nPID=2\n",
    "[Other]\nVID=1\n[Device]\n",
    "[Device]\nLong=0123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789\n",
};

struct Query {
    const char* section;
    const char* key;
    bool sameInt = true;
};

const Query kQueries[] = {
    {"Device", "VID"},
    {"device", "vid"},
    {" Device ", " VID "},
    {"Device", "PID"},
    {"Device", "Name"},
    {"Device", "Half"},
    {"Device", "Inner"},
    {"Device", "Empty"},
    {"Device", "Spaced"},
    // The system converts only the first 29 characters of a value (Wine's
    // buffer; the real one is not documented); we take all digits. Both wrap
    // modulo 2^32, so only absurdly long numbers differ.
    {"Device", "Long", false},
    {"Device", "auto"},
    {"Firmware", "Path"},
    {"Dev", "VID"},
    {"Other", "VID"},
    {"Missing", "VID"},
    {"N", "a"},
    {"N", "b"},
    {"N", "c"},
    {"N", "d"},
    {"N", "e"},
    {"N", "f"},
    {"N", "g"},
    {"N", "i"},
    {"N", "j"},
    {"N", "h"},
    {"N", "k"},
    {"N", "l"},
    {"N", "m"},
    {"N", "n"},
    {"N", "o"},
    {"N", "p"},
    {"N", "q"},
    {"N", "r"},
    {"N", "s"},
    // The system also reads "0b" as binary and "0o" as octal; we read only
    // "0x", which is what a person writes for an id.
    {"N", "t", false},
    {"N", "u", false},
};

// Bytes in UTF-16 with a byte-order mark, from text the compiler encodes.
std::string Utf16(const std::u16string& text, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    }
    return bytes;
}

// Files whose bytes a C string cannot hold, or that are not UTF-8.
std::vector<std::string> EncodedFiles() {
    const std::u16string text =
        u"[Device]\r\nVID=0x0603\r\n PID = 4128 \r\nName=中文 固件 😀\r\n[Firmware]\r\nPath=C:\\固件\\a.hex\r\n";
    return {
        Utf16(text, true),
        Utf16(text, false),
        // cp1252 "é" and "ü": bytes that are not UTF-8.
        "[Firmware]\r\nPath=C:\\caf\xE9\\a.hex\r\n[Device]\r\nName=M\xFCller\r\nVID=0x10\r\n",
    };
}

struct Write {
    const char* section;
    const char* key;
    const char* value;
};

class IniSideBySide : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        dir_ = WideToUtf8(temp) + "ini_side_by_side_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryW(Utf8ToWide(dir_).c_str(), nullptr);
    }
    void TearDown() override {
        for (const std::string& f : made_) DeleteFileW(Utf8ToWide(f).c_str());
        RemoveDirectoryW(Utf8ToWide(dir_).c_str());
    }

    // A fresh name for every file: the system caches profile files it read.
    std::string NewFile(const char* content) {
        std::string path = dir_ + "f" + std::to_string(next_++) + ".ini";
        made_.push_back(path);
        if (content) std::ofstream(Utf8ToWide(path).c_str(), std::ios::binary) << content;
        return path;
    }
    std::string NewFile(const std::string& content) {
        std::string path = NewFile(nullptr);
        std::ofstream(Utf8ToWide(path).c_str(), std::ios::binary) << content;
        return path;
    }

    static std::string SystemString(const std::string& file, const char* section, const char* key) {
        wchar_t buffer[260];
        GetPrivateProfileStringW(Utf8ToWide(section).c_str(), Utf8ToWide(key).c_str(), L"dflt", buffer, 260,
                                 Utf8ToWide(file).c_str());
        return WideToUtf8(buffer);
    }
    static int SystemInt(const std::string& file, const char* section, const char* key) {
        return static_cast<int>(
            GetPrivateProfileIntW(Utf8ToWide(section).c_str(), Utf8ToWide(key).c_str(), -7, Utf8ToWide(file).c_str()));
    }

    // Every query on `ours` through our layer equals the same query on
    // `theirs` through the system.
    void ExpectSameAnswers(const std::string& ours, const std::string& theirs, const std::string& what) {
        for (const Query& q : kQueries) {
            const std::string where = what + " / [" + q.section + "] " + q.key;
            EXPECT_EQ(platform::ini::GetProfileString(ours, q.section, q.key, "dflt"),
                      SystemString(theirs, q.section, q.key))
                << where;
            if (q.sameInt) {
                EXPECT_EQ(platform::ini::GetProfileInt(ours, q.section, q.key, -7), SystemInt(theirs, q.section, q.key))
                    << where;
            }
        }
    }

    std::string dir_;
    std::vector<std::string> made_;
    int next_ = 0;
};

TEST_F(IniSideBySide, ReadsGiveTheSystemsAnswers) {
    for (const char* content : kFiles) {
        const std::string file = NewFile(content);
        ExpectSameAnswers(file, file, content ? content : "<no file>");
    }
    int n = 0;
    for (const std::string& content : EncodedFiles()) {
        const std::string file = NewFile(content);
        ExpectSameAnswers(file, file, "encoded file " + std::to_string(n++));
    }
}

TEST_F(IniSideBySide, WritesReadBackAsTheSystemsWrites) {
    const Write kWrites[] = {
        {"Device", "VID", "1539"},            // replace
        {"DEVICE", "pid", "40980"},           // replace, names in another case
        {"Device", "Name", "new name"},       // add to an existing section
        {"Firmware", "Path", "C:\\a b.hex"},  // add a section
        {"Device", "Empty", ""},              // empty value
        {"N", "a", "-3"},
    };
    for (const char* content : kFiles) {
        const std::string ours = NewFile(content);
        const std::string theirs = NewFile(content);
        for (const Write& w : kWrites) {
            EXPECT_TRUE(platform::ini::WriteProfileString(ours, w.section, w.key, w.value));
            EXPECT_TRUE(WritePrivateProfileStringW(Utf8ToWide(w.section).c_str(), Utf8ToWide(w.key).c_str(),
                                                   Utf8ToWide(w.value).c_str(), Utf8ToWide(theirs).c_str()));
        }
        ExpectSameAnswers(ours, theirs, content ? content : "<no file>");
    }
}

// Each side writes in the file's own encoding; a Chinese path goes only
// into the UTF-16 files (the ANSI code page may have no spelling for it).
TEST_F(IniSideBySide, WritesIntoEncodedFilesReadBackAsTheSystemsWrites) {
    const std::vector<std::string> files = EncodedFiles();
    for (size_t n = 0; n < files.size(); ++n) {
        const std::string ours = NewFile(files[n]);
        const std::string theirs = NewFile(files[n]);
        const bool unicode = n < 2;
        const Write kWrites[] = {
            {"Device", "VID", "1539"},
            {"Device", "Name", unicode ? "新名字" : "plain"},
            {"Firmware", "Path", unicode ? "D:\\新固件\\b.hex" : "D:\\b.hex"},
            {"Other", "VID", "5"},
        };
        for (const Write& w : kWrites) {
            EXPECT_TRUE(platform::ini::WriteProfileString(ours, w.section, w.key, w.value)) << n;
            EXPECT_TRUE(WritePrivateProfileStringW(Utf8ToWide(w.section).c_str(), Utf8ToWide(w.key).c_str(),
                                                   Utf8ToWide(w.value).c_str(), Utf8ToWide(theirs).c_str()));
        }
        ExpectSameAnswers(ours, theirs, "encoded file " + std::to_string(n));
    }
}

}  // namespace
