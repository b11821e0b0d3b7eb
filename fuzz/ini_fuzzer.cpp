// The INI layer on any file: the input is the content of a config.ini.
//
// Beyond "no crash, leak, hang or undefined behaviour" it checks that
// - every value read is well-formed UTF-8;
// - a UTF-8 file reads the same when stored as UTF-16 with a byte-order mark;
// - a write either is refused, or reads back as written and leaves the value
//   of every other key as it was;
// - the file functions agree with the same rules on the bytes in memory.
// Reads and writes run on the bytes in memory (a file operation costs more
// than all the rest); every 64th input, by length, goes through a file too.
#include "platform/ini/private_profile.h"
#include "platform/ini/profile_text.h"
#include "platform/text.h"

#include "fuzz/scratch_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace platform::ini;

struct Probe {
    const char* section;
    const char* key;
};
// Keys of the programs' files; the seeds hold them in these sections.
const Probe kProbes[] = {{"Device", "VID"}, {"Device", "Name"}, {"Firmware", "Path"}, {"Firmware", "Other"}};
constexpr size_t kProbeCount = std::size(kProbes);
using Values = std::optional<std::string>[kProbeCount];
const Probe kWritten[] = {{"firmware", "path"}, {"Device", "Serial number"}};
const char* const kChinesePath = "D:\\\xE6\x96\xB0\xE5\x9B\xBA\xE4\xBB\xB6 v2.hex";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "ini_fuzzer: %s\n", what);
    std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A value that reads back as written: no blanks around it, not in quotes.
bool IsPlain(const std::string& v) {
    if (v.empty()) return true;
    if (IsBlank(v.front()) || IsBlank(v.back())) return false;
    return !(v.size() >= 2 && v.front() == '"' && v.back() == '"');
}

bool IsWritten(const Probe& p, const Probe& w) {
    return platform::EqualsIgnoreCase(p.section, w.section) && platform::EqualsIgnoreCase(p.key, w.key);
}

std::string Utf16(const std::u16string& text, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    }
    return bytes;
}

// Writes `value` under `w` into `text` and checks the outcome against
// `values`, the values of kProbes so far; both then follow the write.
void CheckWrite(ProfileText& text, const Probe& w, const std::string& value, Values& values) {
    const auto out = text.WithValue(w.section, w.key, value);
    if (!out) return;
    ProfileText now(*out);
    if (now.Value(w.section, w.key) != value) Fail("a write does not read back");
    for (size_t i = 0; i < kProbeCount; ++i) {
        if (IsWritten(kProbes[i], w))
            values[i] = value;
        else if (now.Value(kProbes[i].section, kProbes[i].key) != values[i])
            Fail("a write changed another key");
    }
    text = std::move(now);
}

// A folder of this process's own, in memory where there is one.
const fs::path& Folder() {
    static const fs::path kDir = fuzz::MakeScratchFolder("ini_fuzzer");
    return kDir;
}

// The file functions on the input stored as a file give what the rules on
// its bytes give.
void CheckFile(const std::string& input, const Values& values) {
    const std::string file = (Folder() / "config.ini").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(input.data(), static_cast<std::streamsize>(input.size()));
    const char* const missing = "\x01 missing";
    for (size_t i = 0; i < kProbeCount; ++i) {
        const Probe& p = kProbes[i];
        if (GetProfileString(file, p.section, p.key, missing, 100000) != values[i].value_or(missing) ||
            GetProfileInt(file, p.section, p.key, -7) != ProfileInt(values[i], -7))
            Fail("the file reads otherwise than its bytes");
    }
    const auto expected = ProfileText(input).WithValue(kWritten[0].section, kWritten[0].key, kChinesePath);
    if (WriteProfileString(file, kWritten[0].section, kWritten[0].key, kChinesePath) != expected.has_value())
        Fail("the file takes a write otherwise than its bytes");
    std::ifstream in(file, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (now != expected.value_or(input)) Fail("the file holds other bytes after a write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    ProfileText text(input);
    Values values;
    for (size_t i = 0; i < kProbeCount; ++i) {
        values[i] = text.Value(kProbes[i].section, kProbes[i].key);
        if (values[i] && !platform::IsValidUtf8(*values[i])) Fail("a value read is not UTF-8");
        (void)ProfileInt(values[i], -7);
    }

    // The same text in UTF-16, little or big endian by the input's length.
    if (platform::IsValidUtf8(input) && input.rfind("\xEF\xBB\xBF", 0) != 0) {
        const ProfileText twin(Utf16(*platform::Utf8ToUtf16(input), size % 2 == 0));
        for (size_t i = 0; i < kProbeCount; ++i)
            if (twin.Value(kProbes[i].section, kProbes[i].key) != values[i])
                Fail("UTF-16 reads differently from UTF-8");
    }

    if (size % 64 == 0) CheckFile(input, values);

    // A path with Chinese characters, then the file's own "Name", if plain.
    const std::optional<std::string> name = values[1];
    CheckWrite(text, kWritten[0], kChinesePath, values);
    if (name && name->find_first_of("\r\n") == std::string::npos && IsPlain(*name))
        CheckWrite(text, kWritten[1], *name, values);
    return 0;
}
