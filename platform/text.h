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
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// A filesystem path from UTF-8 text (Windows paths are UTF-16 underneath).
std::filesystem::path PathFromUtf8(const std::string& utf8);

// The value of one hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// A text of hex digits only (1 to 8 of them) as a number; nothing otherwise.
std::optional<uint32_t> ParseHexDigits(std::string_view text);

}  // namespace platform
