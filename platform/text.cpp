/*
 * Converts text between UTF-8, UTF-16 and the legacy code page, and holds a few small parsing
 * helpers. DecodeUtf8At is the one judge of well-formed UTF-8: validation, repair and the
 * conversion to UTF-16 all step through a text with it, and differ only in what they do when it
 * returns 0. The legacy conversions return pure ASCII as it is and leave the rest to the Windows
 * API or iconv. Encoding to legacy text is checked by decoding the result again.
 */
#include "platform/text.h"

#include <cerrno>

#ifdef _WIN32
#include "platform/win/utf16.h"
#else
#include <iconv.h>
#endif

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point; 0 when none starts there.
size_t DecodeUtf8At(std::string_view text, size_t i, char32_t& cp) {
    // Plain char may be signed, so bytes are compared and shifted as unsigned values.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    char32_t min;  // the smallest code point of that length: no overlong forms
    // C0 and C1 could only start overlong forms and F5 upwards only code points past U+10FFFF, so
    // neither range is a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // Callers keep i below text.size(), so the subtraction cannot wrap.
    if (text.size() - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then
        // 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The bit pattern alone is not enough: E0 80 80 decodes to 0, below the minimum 0x800, and ED
    // A0 80 to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Checks nothing, so the caller must pass a valid code point; Utf16ToUtf8 swaps lone surrogates
// for U+FFFD first. U+FFFD itself comes out as EF BF BD.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ASCII reads the same in every legacy code page.
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

#ifndef _WIN32
// glibc's converter between GB18030 and UTF-8 (part of the C library).
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (Ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`. A sequence the source encoding does not define
    // becomes `replacement` when one is given (the byte is skipped);
    // otherwise the conversion fails.
    std::optional<std::string> Convert(std::string_view in, const char* replacement) {
        if (!Ok()) return std::nullopt;
        std::string out;
        char buffer[256];
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        // Puts the descriptor back in its initial state, so nothing from an earlier conversion
        // carries over.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (left > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            const size_t r = iconv(cd_, &src, &left, &dst, &room);
            // Saved at once, because the append below may allocate and change errno.
            const int error = errno;
            // What was converted before an error or a full buffer is kept; iconv has already moved
            // src and left past it.
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (r != static_cast<size_t>(-1) || error == E2BIG) continue;
            // EILSEQ, or EINVAL for a sequence cut short by the end.
            if (!replacement) return std::nullopt;
            out += replacement;
            // Only one byte is skipped, so a valid sequence that begins right after a bad byte is
            // still read.
            ++src;
            --left;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        // Flush whatever shift state remains (none for these encodings).
        char* dst = buffer;
        size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        return out;
    }

private:
    iconv_t cd_;
};
#endif

}  // namespace

// Walks whole characters and stops before the first that does not fit. With a limit of 2, an "a"
// followed by a character outside the BMP gives just "a": the second would bring the count to 3.
std::string CutToUtf16Units(const std::string& text, size_t maxUnits) {
    size_t units = 0, i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1, need = 1;
        if (c >= 0xF0 && c <= 0xF4)
            len = 4, need = 2;  // outside the BMP: a surrogate pair
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC2 && c < 0xE0)
            len = 2;
        // A sequence cut off by the end of the text falls back to single bytes, which also keeps
        // the loop below inside the text.
        if (i + len > text.size()) len = 1, need = 1;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                len = 1;
                need = 1;
                break;
            }
        if (units + need > maxUnits) break;
        units += need;
        i += len;
    }
    return text.substr(0, i);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Folded by hand so that the locale plays no part; bytes from 0x80 up must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#ifdef _WIN32
    // The char8_t string tells the path that its input is UTF-8; a plain char string would be read
    // in the system's code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<uint32_t> ParseHexDigits(std::string_view text) {
    // Eight digits fill exactly 32 bits, so the limit also rules out overflow below. Leading zeros
    // count towards it.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        const int d = HexDigitValue(c);
        if (d < 0) return std::nullopt;
        value = value * 16u + static_cast<uint32_t>(d);
    }
    return value;
}

bool IsValidUtf8(std::string_view text) {
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t len = DecodeUtf8At(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string ToValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t len = DecodeUtf8At(text, i, cp);
        if (len == 0) {
            AppendUtf8(out, kReplacement);
            // Moves on by one byte only, so that the text after a broken sequence survives: E2 82
            // 41 becomes two U+FFFD and an "A".
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t len = DecodeUtf8At(text, i, cp);
        if (len == 0) return std::nullopt;
        i += len;
        if (cp >= 0x10000) {
            // The reverse of the sum in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits
            // into 0x3D and 0x200, giving D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string LegacyToUtf8(std::string_view bytes) {
    // Empty text leaves here too, so the Windows calls below never get a length of 0, which they
    // treat as an error.
    if (IsAscii(bytes)) return std::string(bytes);
#ifdef _WIN32
    // The first call only counts the units; the second fills a buffer of that size.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return ToValidUtf8(bytes);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t*>(wide.data()), n);
    return Utf16ToUtf8(wide);
#else
    Iconv toUtf8("UTF-8", "GB18030");
    // Without the converter every non-ASCII byte is unreadable.
    if (auto text = toUtf8.Convert(bytes, "\xEF\xBF\xBD")) return *text;
    std::string out;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            AppendUtf8(out, kReplacement);
    }
    return out;
#endif
}

std::optional<std::string> Utf8ToLegacy(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    // Must come before the conversion: the Windows branch uses the result of Utf8ToUtf16 without
    // testing it, which holds only for well-formed text.
    if (!IsValidUtf8(utf8)) return std::nullopt;
    std::optional<std::string> bytes;
#ifdef _WIN32
    const std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
    const auto* w = reinterpret_cast<const wchar_t*>(wide->data());
    const int len = static_cast<int>(wide->size());
    const int n = WideCharToMultiByte(CP_ACP, 0, w, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    bytes.emplace(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, len, bytes->data(), n, nullptr, nullptr);
#else
    Iconv fromUtf8("GB18030", "UTF-8");
    // With no replacement given, the first character that cannot be converted fails the whole
    // text.
    bytes = fromUtf8.Convert(utf8, nullptr);
    if (!bytes) return std::nullopt;
#endif
    // A character without a code of its own (replaced, or given the code of
    // a look-alike) does not come back: refuse rather than change the text.
    if (LegacyToUtf8(*bytes) != utf8) return std::nullopt;
    return bytes;
}

}  // namespace platform
