// An HTTP/1.1 client for the stations' talk with the line server: one small
// interface, one file per OS backend (libcurl on Linux, WinHTTP on Windows),
// chosen by CMake.
//
// Send makes one request and waits for the whole answer or the timeout; it
// never throws. A request that got no HTTP answer (refused, timed out, TLS
// refused, cut off) has status 0 and says why in `error`, so a caller tells
// "the server said no" (4xx/5xx) from "the server is not there".
//
// One Client serves one thread at a time; threads that talk at once make a
// client each.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace http {

struct Header {
    std::string name, value;
};

struct Request {
    std::string method = "GET";
    // "http://host:port/path" or "https://...".
    std::string url;
    std::vector<Header> headers;
    // Sent as application/json when not empty.
    std::string body;
};

struct Response {
    int status = 0;     // the HTTP status; 0 when no answer came
    std::string body;   // at most ClientOptions::maxResponseBytes
    std::string error;  // why no answer came, e.g. "connect: Connection refused"
    bool Answered() const { return status != 0; }
};

struct ClientOptions {
    // PEM file of the certificate authority an https server must chain to;
    // empty: the system's trusted authorities. The host name is checked too.
    std::string caFile;
    std::chrono::milliseconds connectTimeout{3000};
    // The whole request, connect included.
    std::chrono::milliseconds timeout{10000};
    // A longer answer is cut off and counts as no answer.
    size_t maxResponseBytes = 1u << 20;
};

class Client {
public:
    virtual ~Client() = default;
    virtual Response Send(const Request& request) = 0;
};

std::unique_ptr<Client> MakeClient(const ClientOptions& options = {});

}  // namespace http
