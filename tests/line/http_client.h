// A minimal HTTP/1.1 client for the line server's tests: one connection per
// request (Connection: close), plain sockets, the reply read to its end.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace linetest {

struct HttpResult {
    int status = 0;                              // 0: no reply (connection failed or closed early)
    std::string body;                            // a chunked body put together
    std::map<std::string, std::string> headers;  // names in lower case; of a repeated one the last
    nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string Header(const std::string& lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// `headers`: whole lines without their CRLF ("Authorization: Bearer ...").
// Without `chunked` the body goes with its Content-Length.
HttpResult HttpCall(uint16_t port, const std::string& method, const std::string& path, const std::string& body = {},
                    const std::vector<std::string>& headers = {}, bool chunked = false);

// The request's bytes sent as they are (for announcing a body never sent).
HttpResult HttpRaw(uint16_t port, const std::string& request);

// "Authorization: Bearer TOKEN"
inline std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token; }

}  // namespace linetest
