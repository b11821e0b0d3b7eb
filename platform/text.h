// Small text helpers shared by both programs. Texts are UTF-8; limits that
// the programs state in UTF-16 units are counted that way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// At most maxUnits UTF-16 units of a UTF-8 text (a character outside the
// BMP counts two), never splitting a character; a broken sequence counts
// byte by byte.
std::string CutToUtf16Units(const std::string& text, size_t maxUnits);

// ASCII case-insensitive equality (device paths, INI names, extensions).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A filesystem path from UTF-8 text (Windows paths are UTF-16 underneath).
std::filesystem::path PathFromUtf8(const std::string& utf8);

// The value of one hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// A text of hex digits only (1 to 8 of them) as a number; nothing otherwise.
std::optional<uint32_t> ParseHexDigits(std::string_view text);

// Whether a text is well-formed UTF-8: no stray or missing continuation
// bytes, overlong forms, surrogates or code points beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

// UTF-16 (in native code units) to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; nothing when the text is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// Text in the system's legacy 8-bit code page: the ANSI code page on Windows
// (cp1252 on a Western system, GBK on a Chinese one), GB18030 elsewhere
// (it contains GBK and ASCII, and every Unicode character has a code in
// it). Decoding never fails: a byte that starts no valid sequence becomes
// U+FFFD. Encoding gives nothing when a character has no code in the page
// (no "best fit" look-alikes) or the text is not well-formed UTF-8.
std::string LegacyToUtf8(std::string_view bytes);
std::optional<std::string> Utf8ToLegacy(std::string_view utf8);

}  // namespace platform
