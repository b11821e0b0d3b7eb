// What a test of an HTTP client needs to reach real line servers, which
// stand_servers.h starts. The program line_stand prints it as KEY=VALUE
// lines; a test under Wine, whose servers run on the Linux side, reads it
// from its environment. No server header here: Windows builds include it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace linetest {

struct Stand {
    std::string httpUrl;       // a line server over HTTP: "http://127.0.0.1:PORT"
    std::string httpsUrl;      // one over HTTPS, its certificate for 127.0.0.1 from caFile's authority
    std::string wrongNameUrl;  // one over HTTPS, its certificate from that authority for another host
    std::string silentUrl;     // takes connections and never answers
    std::string refusedUrl;    // refuses connections
    std::string caFile;        // PEM of the servers' authority
    std::string otherCaFile;   // PEM of an authority that signed nothing here
    std::string token;         // a station's token
};

// The job the servers know; its lease size is kStandLeaseSize.
inline constexpr const char* kStandJob = "stand";
inline constexpr int kStandLeaseSize = 8;

inline constexpr std::pair<const char*, std::string Stand::*> kStandVariables[] = {
    {"LINE_STAND_HTTP", &Stand::httpUrl},
    {"LINE_STAND_HTTPS", &Stand::httpsUrl},
    {"LINE_STAND_WRONG_NAME", &Stand::wrongNameUrl},
    {"LINE_STAND_SILENT", &Stand::silentUrl},
    {"LINE_STAND_REFUSED", &Stand::refusedUrl},
    {"LINE_STAND_CA_FILE", &Stand::caFile},
    {"LINE_STAND_OTHER_CA_FILE", &Stand::otherCaFile},
    {"LINE_STAND_TOKEN", &Stand::token},
};

// Every variable set, or none.
inline std::optional<Stand> StandFromEnvironment() {
    Stand stand;
    for (const auto& [name, field] : kStandVariables) {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        stand.*field = value;
    }
    return stand;
}

inline std::string StandText(const Stand& stand) {
    std::string text;
    for (const auto& [name, field] : kStandVariables) text += std::string(name) + "=" + stand.*field + "\n";
    return text;
}

}  // namespace linetest
