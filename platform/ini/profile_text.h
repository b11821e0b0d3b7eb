// The rules of private_profile.h applied to the bytes of a file in memory.
// The file functions there are these plus reading the file whole and
// replacing it; the fuzz target and anything else that holds a file's bytes
// use these directly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ini {

// A file's bytes, split into lines once, for any number of look-ups.
class ProfileText {
public:
    // The bytes of a file; "" for a missing one.
    explicit ProfileText(std::string_view bytes);
    ~ProfileText();
    ProfileText(ProfileText&&) noexcept;
    ProfileText& operator=(ProfileText&&) noexcept;

    // The value of `key` in `section` (as UTF-8, trimmed and unquoted), or
    // nothing when the section or key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    // The file's bytes after writing `key`=`value` in `section`, or nothing
    // when the write is refused (see WriteProfileString).
    std::optional<std::string> WithValue(std::string_view section, std::string_view key, std::string_view value) const;

private:
    struct Lines;
    std::unique_ptr<Lines> lines_;
};

// What GetProfileInt gives for a value ProfileText::value found (or not).
int ProfileInt(const std::optional<std::string>& value, int defaultValue);

}  // namespace platform::ini
