#include "platform/ini/profile_text.h"

#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::ini {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string NativeEol() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// How the file's bytes spell its text.
enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Legacy };

// One line of the file: its bytes without the line end, the line end's
// bytes ("\r\n", "\n" or nothing on a last line without one), both in the
// file's encoding, and the line's text as UTF-8. A write re-encodes only the
// lines it changes; every other line goes back byte for byte.
struct Line {
    std::string raw;
    std::string eol;
    std::string text;
};

struct FileText {
    Encoding encoding = Encoding::Utf8;
    std::vector<Line> lines;
};

std::string_view ByteOrderMark(Encoding e) {
    switch (e) {
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF";
    case Encoding::Utf16Le:
        return "\xFF\xFE";
    case Encoding::Utf16Be:
        return "\xFE\xFF";
    default:
        return {};
    }
}

bool IsUtf16(Encoding e) { return e == Encoding::Utf16Le || e == Encoding::Utf16Be; }

char16_t UnitAt(std::string_view bytes, size_t pos, Encoding e) {
    const auto lo = static_cast<unsigned char>(bytes[pos + (e == Encoding::Utf16Le ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(bytes[pos + (e == Encoding::Utf16Le ? 1 : 0)]);
    return static_cast<char16_t>(hi << 8 | lo);
}

std::string Decode(Encoding e, const std::string& raw) {
    switch (e) {
    case Encoding::Utf8:
        return raw;  // the whole file is well-formed
    case Encoding::Utf8Bom:
        return platform::ToValidUtf8(raw);
    case Encoding::Legacy:
        return platform::LegacyToUtf8(raw);
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        std::u16string units;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) units += UnitAt(raw, i, e);
        return platform::Utf16ToUtf8(units);
    }
    }
    return {};
}

// Nothing when the text has no spelling in the encoding.
std::optional<std::string> Encode(Encoding e, const std::string& text) {
    switch (e) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        if (!platform::IsValidUtf8(text)) return std::nullopt;
        return text;
    case Encoding::Legacy:
        return platform::Utf8ToLegacy(text);
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const auto units = platform::Utf8ToUtf16(text);
        if (!units) return std::nullopt;
        std::string raw;
        for (char16_t u : *units) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            raw += e == Encoding::Utf16Le ? lo : hi;
            raw += e == Encoding::Utf16Le ? hi : lo;
        }
        return raw;
    }
    }
    return std::nullopt;
}

Encoding DetectEncoding(std::string_view content) {
    for (Encoding e : {Encoding::Utf8Bom, Encoding::Utf16Le, Encoding::Utf16Be}) {
        const std::string_view bom = ByteOrderMark(e);
        if (content.substr(0, bom.size()) == bom) return e;
    }
    return platform::IsValidUtf8(content) ? Encoding::Utf8 : Encoding::Legacy;
}

FileText Parse(std::string_view content) {
    FileText f;
    f.encoding = DetectEncoding(content);
    const size_t unit = IsUtf16(f.encoding) ? 2 : 1;
    const size_t begin = ByteOrderMark(f.encoding).size();
    // A stray last byte of a UTF-16 file is half a character: no line has it.
    const size_t end = content.size() - (content.size() - begin) % unit;
    const auto at = [&](size_t pos) -> char16_t {
        return unit == 2 ? UnitAt(content, pos, f.encoding) : static_cast<unsigned char>(content[pos]);
    };
    f.lines.reserve(static_cast<size_t>(std::count(content.begin(), content.end(), '\n')) + 1);
    size_t lineStart = begin;
    for (size_t pos = begin; pos < end; pos += unit) {
        if (at(pos) != u'\n') continue;
        size_t textEnd = pos;
        if (textEnd > lineStart && at(textEnd - unit) == u'\r') textEnd -= unit;
        Line line;
        line.raw = content.substr(lineStart, textEnd - lineStart);
        line.eol = content.substr(textEnd, pos + unit - textEnd);
        f.lines.push_back(std::move(line));
        lineStart = pos + unit;
    }
    if (lineStart < end) f.lines.push_back(Line{std::string(content.substr(lineStart, end - lineStart)), "", ""});
    for (Line& line : f.lines) line.text = Decode(f.encoding, line.raw);
    return f;
}

std::string Serialize(const FileText& f) {
    std::string out(ByteOrderMark(f.encoding));
    for (const Line& l : f.lines) {
        out += l.raw;
        out += l.eol;
    }
    return out;
}

enum class Kind { Other, Section, Key };

// A line as a reader sees it; the names and the value point into its text.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed and unquoted
};

// What a reader makes of the text after '='.
std::string_view ValueOf(std::string_view text) {
    std::string_view value = Trim(text);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

Parsed Classify(std::string_view text) {
    Parsed p;
    const std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const size_t close = text.rfind(']');
        const size_t open = static_cast<size_t>(trimmed.data() - text.data());
        if (close != std::string_view::npos && close > open) {
            p.kind = Kind::Section;
            p.name = Trim(text.substr(open + 1, close - open - 1));
            return p;
        }
        // A '[' without ']' is read like any other line, as Windows does.
    }
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return p;
    p.kind = Kind::Key;
    p.name = Trim(text.substr(0, eq));
    p.value = ValueOf(text.substr(eq + 1));
    return p;
}

// The value of the first matching key of the first matching section.
std::optional<std::string> FindValue(const FileText& f, std::string_view section, std::string_view key) {
    const std::string_view wantSection = Trim(section), wantKey = Trim(key);
    bool inSection = false;
    for (const Line& line : f.lines) {
        const Parsed p = Classify(line.text);
        if (p.kind == Kind::Section) {
            if (inSection) return std::nullopt;  // only the first matching section counts
            inSection = platform::EqualsIgnoreCase(p.name, wantSection);
        } else if (p.kind == Kind::Key && inSection && platform::EqualsIgnoreCase(p.name, wantKey)) {
            return std::string(p.value);
        }
    }
    return std::nullopt;
}

}  // namespace

struct ProfileText::Lines : FileText {};

ProfileText::ProfileText(std::string_view bytes) : lines_(std::make_unique<Lines>(Lines{Parse(bytes)})) {}
ProfileText::~ProfileText() = default;
ProfileText::ProfileText(ProfileText&&) noexcept = default;
ProfileText& ProfileText::operator=(ProfileText&&) noexcept = default;

std::optional<std::string> ProfileText::Value(std::string_view section, std::string_view key) const {
    return FindValue(*lines_, section, key);
}

std::optional<std::string> ProfileText::WithValue(std::string_view section, std::string_view key,
                                                  std::string_view value) const {
    const std::string wantSection(Trim(section)), wantKey(Trim(key));
    // A line break would turn into lines of their own and break the file.
    if (HasLineBreak(wantSection) || HasLineBreak(wantKey) || HasLineBreak(value) || wantKey.empty() ||
        wantKey.find('=') != std::string::npos)
        return std::nullopt;

    FileText f = *lines_;  // "" (a new file) is UTF-8 without a byte-order mark
    std::vector<Line>& lines = f.lines;

    std::string eol;
    for (const Line& l : lines)
        if (!l.eol.empty()) {
            eol = l.eol;
            break;
        }
    if (eol.empty()) eol = Encode(f.encoding, NativeEol()).value_or(NativeEol());

    // Find the first matching section and, inside it, the first matching key.
    std::optional<size_t> sectionLine, keyLine;
    size_t sectionEnd = lines.size();  // first line after the section
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = Classify(lines[i].text);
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

    // New and changed lines in the file's own encoding.
    bool spelled = true;
    const auto newLine = [&](const std::string& text, const std::string& lineEnd) {
        auto raw = Encode(f.encoding, text);
        spelled &= raw.has_value();
        return Line{raw ? std::move(*raw) : std::string(), lineEnd, text};
    };
    const std::string entry = std::string(value);
    if (keyLine) {
        Line& line = lines[*keyLine];
        line = newLine(std::string(Classify(line.text).name) + "=" + entry, line.eol);
    } else if (sectionLine) {
        // After the section's last non-blank line, so blank lines that
        // separate it from the next section stay where they are.
        size_t at = sectionEnd;
        while (at > *sectionLine + 1 && Trim(lines[at - 1].text).empty()) --at;
        if (lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), newLine(wantKey + "=" + entry, eol));
    } else {
        if (!lines.empty()) {
            if (lines.back().eol.empty()) lines.back().eol = eol;
            if (!Trim(lines.back().text).empty()) lines.push_back(newLine("", eol));
        }
        lines.push_back(newLine("[" + wantSection + "]", eol));
        lines.push_back(newLine(wantKey + "=" + entry, eol));
    }
    if (!spelled) return std::nullopt;  // a character the file's encoding cannot hold

    // The new file must read as meant, line for line, and give the value
    // back. It might not: a file in the legacy code page whose last
    // non-UTF-8 line is replaced now reads as UTF-8, or a key such as "[a]"
    // reads as a section. Better no write than a file that reads otherwise.
    std::string out = Serialize(f);
    const FileText check = Parse(out);
    if (check.lines.size() != lines.size()) return std::nullopt;
    for (size_t i = 0; i < lines.size(); ++i)
        if (check.lines[i].text != lines[i].text) return std::nullopt;
    if (FindValue(check, wantSection, wantKey) != ValueOf(value)) return std::nullopt;
    return out;
}

int ProfileInt(const std::optional<std::string>& value, int defaultValue) {
    // An empty value reads as missing: Windows reads the text first and takes
    // no characters for "not there".
    if (!value || value->empty()) return defaultValue;
    const std::string& s = *value;
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint32_t base = 10;
    if (s.compare(i, 2, "0x") == 0) {
        base = 16;
        i += 2;
    }
    // Wraps modulo 2^32 like the 32-bit conversion Windows uses.
    uint32_t result = 0;
    for (; i < s.size(); ++i) {
        const int digit = platform::HexDigitValue(s[i]);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
        result = result * base + static_cast<uint32_t>(digit);
    }
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

}  // namespace platform::ini
