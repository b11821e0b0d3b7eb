// Private-profile (INI) files, read and written the way the Windows
// private-profile functions do, on every platform.
//
// - Section and key names match without regard to case; blanks around names
//   and values are ignored; a value in double quotes loses them.
// - The first matching key of the first matching section wins.
// - No inline comments: everything after '=' is the value.
// - Integers read as decimal, or as hexadecimal after a "0x" prefix (small
//   x, as Windows reads it: "0x0603" is 1539, "0X10" is 0), with an
//   optional sign before either, and stop at the first character that is no
//   digit of their base; a value that starts with none reads as 0. An empty
//   value gives the default (Windows reads no characters as "missing").
//   Values beyond 32 bits wrap modulo 2^32, as the Windows conversion does.
// - A missing file, section or key gives the caller's default.
// - Lines without '=' and keys before the first section are ignored. CR LF
//   and LF line ends are both accepted.
// - Names match without regard to ASCII case only.
// - A write replaces one value, adds a missing key at the end of its section
//   or a missing section at the end of the file, and leaves every other line
//   as it was, byte for byte. A replaced line is rewritten as "key=value"
//   (the key as the file spells it); new lines take the file's line end. A
//   write never loses the file: the new content goes to a temporary file
//   beside it, which is renamed over the old one.
//
// Encodings. The file says how it is spelled, and a write keeps it so:
// - with a byte-order mark it is UTF-8 (EF BB BF), UTF-16 LE (FF FE) or
//   UTF-16 BE (FE FF), as Windows "Unicode" files are; the mark stays. A
//   UTF-16 file of odd length ends in half a character: that byte is
//   ignored, and a write drops it. Broken sequences read as U+FFFD.
// - without a mark it is UTF-8 when all of it is well-formed UTF-8 (every
//   file this layer creates, and every pure ASCII file). Otherwise it was
//   written in a legacy 8-bit code page, and all of it is read through
//   platform::LegacyToUtf8: the system's ANSI code page on Windows, as
//   Windows reads such a file; GB18030, which contains GBK (the ANSI code
//   page of Chinese Windows), elsewhere. Text in other code pages (a cp1252
//   "é") reads as whatever GB18030 makes of those bytes, or U+FFFD.
// - a write spells its values in the file's encoding and fails (returns
//   false, file unchanged) when a character has no spelling there, or when
//   the new file would read back otherwise than meant (a legacy file that
//   would turn into well-formed UTF-8 and read differently, a key such as
//   "[a]" that would read as a section).
// Texts in and out are UTF-8: a write of a name or value that is not
// well-formed UTF-8 fails, and values read from a file always are.
//
// All functions may be called from any thread; concurrent writers of one
// file are not coordinated.
#pragma once

#include <optional>
#include <string>

namespace platform::ini {

// The file's bytes as the functions below read them (ProfileText holds the
// rules); nothing when it is not a regular file or cannot be read.
std::optional<std::string> ReadProfileFile(const std::string& file);

// At most maxChars characters of the value (counted in UTF-16 units, as the
// Windows buffer of maxChars + 1 would hold), or the default, cut the same way.
std::string GetProfileString(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t maxChars = 259);

int GetProfileInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue);

// Returns false when the file could not be written (read-only file, folder
// missing or not writable, a line break in a name or value, a text the
// file's encoding cannot hold); the old file is then unchanged.
bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace platform::ini
