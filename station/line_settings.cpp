/*
 * Turns the [Line] section and the token file into one LineSetup that is either off the line,
 * complete, or carries an error. LoadLineSetup checks in a fixed order: server URL, station and
 * job names, CA file, then the token. It stops at the first problem, so the token file is opened
 * only once the rest is right. ReadTokenFile examines the file before reading it, with separate
 * ways for Windows and POSIX that meet again at the length check and TokenOf. Problems come back
 * as text for the operator.
 */
#include "station/line_settings.h"

#include "platform/ini/private_profile.h"
#include "platform/records/line_name.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace station {

namespace fs = std::filesystem;

namespace {

// URLs and paths are longer than the INI layer's usual 259 characters.
constexpr size_t kMaxValueChars = 2048;
// A token file is one line; anything much longer is not one.
constexpr size_t kMaxTokenFileBytes = 1024;

std::string Key(const std::string& key) { return std::string("config.ini [") + kLineSection + "] " + key; }

// Why `url` is no base URL of a server, or empty.
std::string UrlProblem(const std::string& url) {
    const std::string lower = [&] {
        std::string s = url;
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    size_t hostStart = 0;
    if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else
        return "not a URL: it must begin with http:// or https:// (\"https://line.example:8443\")";
    for (char c : url)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20)
            return "holds a blank, '?' or '#': give the server's address only";
    const size_t hostEnd = std::min(url.find('/', hostStart), url.size());
    const std::string authority = url.substr(hostStart, hostEnd - hostStart);
    if (authority.find('@') != std::string::npos) return "holds a user name: the station's token goes in its own file";
    size_t portAt = std::string::npos;
    // An IPv6 host has colons of its own, so the port is looked for only after the ']'. In
    // [::1]:8080 `close` is 4 and portAt 5; [::1] alone leaves portAt at npos, meaning no port was
    // given.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return "has a broken IPv6 address";
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return "has a broken IPv6 address";
            portAt = close + 1;
        }
    } else {
        // The first colon starts the port, so an IPv6 address without brackets fails: ::1 has
        // portAt 0 and names no host, fe80::1 leaves ":1" as its port.
        portAt = authority.find(':');
        if (portAt == 0 || authority.empty()) return "names no host";
    }
    if (portAt != std::string::npos) {
        const std::string port = authority.substr(portAt + 1);
        // The order matters: stoi runs only on one to five digits, so it can neither throw nor
        // overflow (99999 at most), and the range test then refuses 0 and 65536.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return "has no valid port (1 to 65535)";
    }
    return {};
}

bool IsLowerHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The token out of the file's bytes: one line of 64 hex digits, blanks and
// the line end around it allowed.
TokenFile TokenOf(const std::string& path, std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    text.erase(0, start);
    // Lowered before the check, so a token typed in capitals is accepted and still stored in the
    // one form LineSettings promises. A blank between the digits is not removed and fails the
    // check, as does an empty file.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!IsLowerHex64(text))
        return {std::nullopt, path +
                                  " does not hold a station token (64 hex digits, as `rv31k508-line station add "
                                  "NAME` printed it)"};
    return {text, {}};
}

}  // namespace

std::string TokenFilePath(const std::string& configFile) {
    // Either separator counts, and it is kept: conf/config.ini gives conf/line-token. A bare
    // config.ini gives line-token, in the working folder.
    const size_t slash = configFile.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : configFile.substr(0, slash + 1)) + kTokenFileName;
}

TokenFile ReadTokenFile(const std::string& path) {
    const std::string fix = "put the station's token in it and run `chmod 600 " + path + "`";
#ifdef _WIN32
    // Windows keeps who may read a file in its ACL, not in mode bits. Here
    // the file must be a regular file; that only its user may read it is
    // left to the folder's ACL (a user's profile, or a program folder that
    // only administrators may write).
    std::error_code ec;
    const fs::path file = platform::PathFromUtf8(path);
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) return {std::nullopt, path + " is missing: " + fix};
    if (ec || status.type() != fs::file_type::regular) return {std::nullopt, path + " is not a regular file: " + fix};
    std::FILE* f = _wfopen(file.c_str(), L"rb");
    if (!f) return {std::nullopt, path + " cannot be read"};
    std::string text(kMaxTokenFileBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
#else
    // O_NOFOLLOW: the checks are of the file itself, not of a link to it;
    // O_NONBLOCK: a FIFO in its place must not hang the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, because building the message strings may call functions that change
        // errno.
        const int error = errno;
        if (error == ENOENT) return {std::nullopt, path + " is missing: " + fix};
        if (error == ELOOP)
            return {std::nullopt, path + " is a symbolic link: the token must be in a regular file; " + fix};
        return {std::nullopt, path + " cannot be opened (" + std::strerror(error) + ")"};
    }
    struct stat st {};
    std::string problem;
    // fstat asks about the open descriptor, not the path, so the file examined is the one read
    // below even if the path is given to another file meanwhile.
    if (::fstat(fd, &st) != 0)
        problem = path + " cannot be examined (" + std::strerror(errno) + ")";
    else if (!S_ISREG(st.st_mode))
        problem = path + " is not a regular file: " + fix;
    else if (st.st_uid != ::geteuid())
        problem = path + " belongs to user id " + std::to_string(st.st_uid) +
                  ", not to the user running the program (" + std::to_string(::geteuid()) +
                  "): the token must be in a file of its own user; " + fix;
    else if ((st.st_mode & 077) != 0) {
        // Room for the three octal digits that the 0777 mask leaves, and the end mark. Mode 0644
        // has 044 in common with 077 and is reported as 644; 0600 has nothing in common and
        // passes.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        problem = path + " may be read or written by others (mode " + mode + "): run `chmod 600 " + path + "`";
    }
    if (!problem.empty()) {
        ::close(fd);
        return {std::nullopt, problem};
    }
    // One byte more than the limit, so that a file which is too long shows itself: 1025 bytes read
    // means over 1024, without reading the rest.
    std::string text(kMaxTokenFileBytes + 1, '\0');
    ssize_t got = 0;
    size_t total = 0;
    // read may deliver less than asked, so it is repeated until the buffer is full or it returns 0
    // at the end of the file. An interrupted call is tried again; after any other error `got`
    // stays negative, which the test after the close relies on.
    while (total < text.size() && (got = ::read(fd, text.data() + total, text.size() - total)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        total += static_cast<size_t>(got);
    }
    ::close(fd);
    if (got < 0) return {std::nullopt, path + " cannot be read"};
    text.resize(total);
#endif
    if (text.size() > kMaxTokenFileBytes)
        return {std::nullopt, path + " is too long for a station token (64 hex digits)"};
    return TokenOf(path, text);
}

LineSetup LoadLineSetup(const std::string& configFile) {
    using platform::ini::GetProfileString;
    LineSetup setup;
    LineSettings& s = setup.settings;
    s.server = GetProfileString(configFile, kLineSection, "Server", "", kMaxValueChars);
    if (s.server.empty()) return setup;
    // Set before the checks, so a wrong setting gives onLine with an error. OpenStationLink
    // depends on this to tell a station that cannot work on its line from one that has none.
    setup.onLine = true;
    while (s.server.size() > 1 && s.server.back() == '/') s.server.pop_back();
    s.station = GetProfileString(configFile, kLineSection, "Station", "", kMaxValueChars);
    s.job = GetProfileString(configFile, kLineSection, "Job", "", kMaxValueChars);
    s.caFile = GetProfileString(configFile, kLineSection, "CA file", "", kMaxValueChars);

    if (const std::string problem = UrlProblem(s.server); !problem.empty()) {
        setup.error = Key("Server") + " \"" + s.server + "\" " + problem;
        return setup;
    }
    // Returns whether setup.error is still empty, which holds only because nothing has set it
    // before. The || below then stops at the first bad name, so Job cannot overwrite the message
    // about Station.
    const auto checkName = [&](const char* key, const std::string& name, const char* what) {
        if (name.empty())
            setup.error = Key(key) + " is empty: give " + what;
        else if (!records::IsLineName(name))
            setup.error = Key(key) + " \"" + name + "\" is not a name of the line: " + records::kLineNameRule;
        return setup.error.empty();
    };
    if (!checkName("Station", s.station, "this station's name on the line") ||
        !checkName("Job", s.job, "the name of the job this station works on"))
        return setup;
    if (!s.caFile.empty()) {
        fs::path ca = platform::PathFromUtf8(s.caFile);
        // A relative path is joined to config.ini's folder, so the program's working folder does
        // not matter: ca.pem with /etc/line/config.ini becomes /etc/line/ca.pem. The joined path
        // is written back to caFile, since that string is what the HTTP clients are given.
        if (ca.is_relative()) {
            const fs::path config = platform::PathFromUtf8(configFile);
            ca = config.parent_path() / ca;
            // Copied by iterators because u8string returns std::string in C++17 but a string of
            // char8_t from C++20 on.
            const auto u8 = ca.u8string();
            s.caFile.assign(u8.begin(), u8.end());
        }
        std::error_code ec;
        // With `ec` passed, a missing or unreachable path gives false instead of an exception.
        if (!fs::is_regular_file(ca, ec)) {
            setup.error = Key("CA file") + " \"" + s.caFile + "\" is not a file";
            return setup;
        }
    }
    const TokenFile token = ReadTokenFile(TokenFilePath(configFile));
    if (!token.token) {
        setup.error = "line token: " + token.error;
        return setup;
    }
    s.token = *token.token;
    return setup;
}

}  // namespace station
