// Expected file text for files our INI layer creates: they take the
// platform's line end (CR LF on Windows).
#pragma once

#include <string>

namespace testsupport {

inline std::string Native(const std::string& s) {
#ifdef _WIN32
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return s;
#endif
}

}  // namespace testsupport
