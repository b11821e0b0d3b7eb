#include "platform/ini/private_profile.h"

#include "platform/files.h"
#include "platform/text.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace platform::ini {

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// One line of the file: its text and the line end it had ("\r\n", "\n" or
// nothing on a last line without one).
struct Line {
    std::string text;
    std::string eol;
};

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // key value, trimmed and unquoted
};

Parsed Classify(const Line& line, bool first) {
    std::string text = line.text;
    if (first && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    Parsed p;
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    if (start < text.size() && text[start] == '[') {
        const size_t close = text.rfind(']');
        if (close != std::string::npos && close > start) {
            p.kind = Kind::Section;
            p.name = Trim(text.substr(start + 1, close - start - 1));
            return p;
        }
        // A '[' without ']' is read like any other line, as Windows does.
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return p;
    p.kind = Kind::Key;
    p.name = Trim(text.substr(0, eq));
    p.value = Trim(text.substr(eq + 1));
    if (p.value.size() >= 2 && p.value.front() == '"' && p.value.back() == '"')
        p.value = p.value.substr(1, p.value.size() - 2);
    return p;
}

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        const size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            line.text = content.substr(pos, nl - pos);
            line.eol = "\n";
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r\n";
            }
            pos = nl + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The whole file, or nothing when it does not exist or cannot be read.
std::optional<std::string> ReadAll(const std::string& file) {
    std::ifstream in(platform::PathFromUtf8(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

// The value of the first matching key of the first matching section.
std::optional<std::string> Lookup(const std::string& file, const std::string& section, const std::string& key) {
    const auto content = ReadAll(file);
    if (!content) return std::nullopt;
    const std::vector<Line> lines = SplitLines(*content);
    const std::string wantSection = Trim(section), wantKey = Trim(key);
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = Classify(lines[i], i == 0);
        if (p.kind == Kind::Section) {
            if (inSection) return std::nullopt;  // only the first matching section counts
            inSection = platform::EqualsIgnoreCase(p.name, wantSection);
        } else if (p.kind == Kind::Key && inSection && platform::EqualsIgnoreCase(p.name, wantKey)) {
            return p.value;
        }
    }
    return std::nullopt;
}

std::string NativeEol() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool IsWritable(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return false;
    // Read-only files refuse writes as on Windows, also for a privileged user.
    if ((st.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
        fs::perms::none)
        return false;
#ifndef _WIN32
    if (access(path.c_str(), W_OK) != 0) return false;
#endif
    return true;
}

}  // namespace

std::string GetProfileString(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t maxChars) {
    const auto value = Lookup(file, section, key);
    return platform::CutToUtf16Units(value ? *value : defaultValue, maxChars);
}

int GetProfileInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue) {
    const auto value = Lookup(file, section, key);
    // An empty value reads as missing: Windows reads the text first and takes
    // no characters for "not there".
    if (!value || value->empty()) return defaultValue;
    const std::string& s = *value;
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Wraps modulo 2^32 like the 32-bit conversion Windows uses.
    uint32_t result = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) result = result * 10u + static_cast<uint32_t>(s[i] - '0');
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
    const std::string wantSection = Trim(section), wantKey = Trim(key);
    // A line break would turn into lines of their own and break the file.
    if (HasLineBreak(wantSection) || HasLineBreak(wantKey) || HasLineBreak(value) || wantKey.empty() ||
        wantKey.find('=') != std::string::npos)
        return false;

    const fs::path path = platform::PathFromUtf8(file);
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return false;
    std::string content;
    if (exists) {
        if (!IsWritable(path)) return false;
        const auto read = ReadAll(file);
        if (!read) return false;
        content = *read;
    }

    std::vector<Line> lines = SplitLines(content);
    std::string eol = NativeEol();
    for (const Line& l : lines)
        if (!l.eol.empty()) {
            eol = l.eol;
            break;
        }

    // Find the first matching section and, inside it, the first matching key.
    std::optional<size_t> sectionLine, keyLine;
    size_t sectionEnd = lines.size();  // first line after the section
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = Classify(lines[i], i == 0);
        if (p.kind == Kind::Section) {
            if (sectionLine) {
                sectionEnd = i;
                break;
            }
            if (platform::EqualsIgnoreCase(p.name, wantSection)) sectionLine = i;
        } else if (p.kind == Kind::Key && sectionLine && !keyLine && platform::EqualsIgnoreCase(p.name, wantKey)) {
            keyLine = i;
        }
    }

    if (keyLine) {
        const Parsed p = Classify(lines[*keyLine], *keyLine == 0);
        lines[*keyLine].text = p.name + "=" + value;
    } else if (sectionLine) {
        // After the section's last non-blank line, so blank lines that
        // separate it from the next section stay where they are.
        size_t at = sectionEnd;
        while (at > *sectionLine + 1 && Trim(lines[at - 1].text).empty()) --at;
        if (lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{wantKey + "=" + value, eol});
    } else {
        if (!lines.empty()) {
            if (lines.back().eol.empty()) lines.back().eol = eol;
            if (!Trim(lines.back().text).empty()) lines.push_back(Line{"", eol});
        }
        lines.push_back(Line{"[" + wantSection + "]", eol});
        lines.push_back(Line{wantKey + "=" + value, eol});
    }

    std::string out;
    out.reserve(content.size() + key.size() + value.size() + 16);
    for (const Line& l : lines) out += l.text + l.eol;
    return platform::ReplaceFileContent(path, out);
}

}  // namespace platform::ini
