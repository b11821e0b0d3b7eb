// Whether and how this station takes part in a production line: the [Line]
// section of the program's config.ini and the station's token, which lives in
// a file of its own beside config.ini and never in config.ini itself.
//
// config.ini keys (section "Line"):
//   Server    the line server's base URL, http://HOST[:PORT][/PATH] or https://...
//   Station   this station's name on the line (the log's station column)
//   Job       the job it works on
//   CA file   PEM file of the authority an https server chains to (optional;
//             a relative path is taken from config.ini's folder)
// No [Line] section, or an empty Server, means no line: the programs work
// as they did before there was one.
#pragma once

#include <optional>
#include <string>

namespace station {

inline constexpr const char* kLineSection = "Line";
// The token's file, beside config.ini.
inline constexpr const char* kTokenFileName = "line-token";

struct LineSettings {
    std::string server;  // without a trailing '/'
    std::string station;
    std::string job;
    std::string caFile;  // empty: the system's authorities
    std::string token;   // 64 lower-case hex digits
};

struct LineSetup {
    bool onLine = false;    // [Line] names a server
    LineSettings settings;  // complete when onLine and error is empty
    // Why the station cannot work on the line: which key or file is wrong
    // and what to do. Empty when onLine is false or all is well.
    std::string error;
};

// Reads [Line] of `configFile` and, when it names a server, the token file
// beside it (TokenFilePath).
LineSetup LoadLineSetup(const std::string& configFile);

// config.ini's folder + kTokenFileName.
std::string TokenFilePath(const std::string& configFile);

struct TokenFile {
    std::optional<std::string> token;  // the token, lower case
    std::string error;                 // why not, naming the file and the fix
};
// The token is read only from a regular file that belongs to the user running
// the program and that nobody else may read or write (POSIX: owner is the
// effective user, no group or other permission bits, as after chmod 600).
// On Windows see the .cpp.
TokenFile ReadTokenFile(const std::string& path);

}  // namespace station
