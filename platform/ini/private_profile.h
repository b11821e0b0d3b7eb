// Private-profile (INI) files, read and written the way the Windows
// private-profile functions do, on every platform.
//
// - Section and key names match without regard to case; blanks around names
//   and values are ignored; a value in double quotes loses them.
// - The first matching key of the first matching section wins.
// - No inline comments: everything after '=' is the value.
// - Integers read as decimal with an optional sign and stop at the first
//   non-digit; a value that starts with no digit reads as 0. An empty value
//   gives the default (Windows reads no characters as "missing"). Values
//   beyond 32 bits wrap modulo 2^32, as the Windows conversion does.
// - A missing file, section or key gives the caller's default.
// - Lines without '=' and keys before the first section are ignored. A UTF-8
//   byte-order mark, CR LF and LF line ends are all accepted.
// - Names match without regard to ASCII case only.
// - A write replaces one value, adds a missing key at the end of its section
//   or a missing section at the end of the file, and leaves every other line
//   as it was. A replaced line is rewritten as "key=value" (the key as the
//   file spells it); new lines take the file's line end. A write never
//   loses the file: the new content goes to a temporary file beside it,
//   which is renamed over the old one.
//
// Files and texts are UTF-8. All functions may be called from any thread;
// concurrent writers of one file are not coordinated.
#pragma once

#include <string>

namespace platform::ini {

// At most maxChars characters of the value (counted in UTF-16 units, as the
// Windows buffer of maxChars + 1 would hold), or the default, cut the same way.
std::string GetProfileString(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t maxChars = 259);

int GetProfileInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue);

// Returns false when the file could not be written (read-only file, folder
// missing or not writable, a line break in a name or value); the old file is
// then unchanged.
bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace platform::ini
