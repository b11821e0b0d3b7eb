#include "tests/station/plain_http_client.h"

#include "tests/line/http_client.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace stationtest {

http::Response PlainHttpClient::Send(const http::Request& request) {
    http::Response response;
    const std::string url = request.url;
    std::string rest;
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"})
        if (url.rfind(prefix, 0) == 0) rest = url.substr(std::string(prefix).size());
    const size_t slash = rest.find('/');
    const int port = std::atoi(rest.substr(0, slash).c_str());
    if (rest.empty() || slash == std::string::npos || port <= 0 || port > 65535) {
        response.error = "not a loopback http URL: " + url;
        return response;
    }
    std::vector<std::string> headers;
    for (const http::Header& h : request.headers) headers.push_back(h.name + ": " + h.value);
    if (!request.body.empty()) headers.push_back("Content-Type: application/json");
    const linetest::HttpResult result =
        linetest::HttpCall(static_cast<uint16_t>(port), request.method, rest.substr(slash), request.body, headers);
    response.status = result.status;
    response.body = result.body;
    if (result.status == 0) response.error = "no reply from 127.0.0.1:" + std::to_string(port);
    return response;
}

}  // namespace stationtest
