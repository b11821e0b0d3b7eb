/*
 * Reads and writes single values of INI files on disk, leaving parsing, matching and encoding to
 * ProfileText. Nothing is cached: each lookup reads the whole file again. A write reads the file,
 * edits the text in memory and replaces the file, with no lock held in between.
 */
#include "platform/ini/private_profile.h"

#include "platform/files.h"
#include "platform/ini/profile_text.h"
#include "platform/text.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace platform::ini {

namespace fs = std::filesystem;

std::optional<std::string> ReadProfileFile(const std::string& file) {
    const platform::UniqueFile in = platform::OpenRegularFileForReading(file);
    if (!in) return std::nullopt;
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) content.append(buffer, n);
    // fread returns 0 at the end and on an error alike; without this test a half-read file would
    // pass as whole, and a write would drop the rest.
    if (std::ferror(in.get())) return std::nullopt;
    return content;
}

namespace {

std::optional<std::string> Lookup(const std::string& file, const std::string& section, const std::string& key) {
    const auto content = ReadProfileFile(file);
    if (!content) return std::nullopt;
    return ProfileText(*content).Value(section, key);
}

// On POSIX a rename over a file needs rights on its folder, not on the file, so a read-only file
// has to be refused here.
bool IsWritable(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return false;
    // Read-only files refuse writes as on Windows, also for a privileged user.
    if ((st.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
        fs::perms::none)
        return false;
#ifndef _WIN32
    // Mode 0644 passes the test above even when another user owns the file; access asks for this
    // process.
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
    return ProfileInt(Lookup(file, section, key), defaultValue);
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
    const fs::path path = platform::PathFromUtf8(file);
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // A missing file sets no error; a failed lookup must not pass for one, or a new file could
    // replace the old.
    if (ec) return false;
    std::string content;
    if (exists) {
        if (!IsWritable(path)) return false;
        auto read = ReadProfileFile(file);
        if (!read) return false;
        content = std::move(*read);
    }
    // A missing file starts from empty content: section "a", key "k", value "1" give "[a]" and
    // "k=1".
    const auto out = ProfileText(content).WithValue(section, key, value);
    return out && platform::ReplaceFileContent(path, *out);
}

}  // namespace platform::ini
