// The HTTP side of the line server: GNU libmicrohttpd, one thread per
// connection (a request may wait on the database), bodies size-limited
// before anything looks at them, optional TLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace line {

// The HTTP statuses the server answers with.
inline constexpr int kOk = 200;
inline constexpr int kSeeOther = 303;
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kConflict = 409;
inline constexpr int kInternalError = 500;
inline constexpr int kUnavailable = 503;

// A request body larger than this is refused (413) unread.
inline constexpr size_t kMaxBodyBytes = 64 * 1024;

struct HttpRequest {
    std::string method;                          // "GET", "POST"
    std::string path;                            // without the query
    std::string authorization;                   // the Authorization header; empty when none
    std::string contentType;                     // the Content-Type header; empty when none
    std::map<std::string, std::string> query;    // the query's arguments, decoded
    std::map<std::string, std::string> cookies;  // the Cookie header's
    bool tls = false;                            // it came over HTTPS
    std::string body;
};

struct HttpReply {
    HttpReply() = default;
    HttpReply(int statusCode, std::string text, std::string type = "application/json")
        : status(statusCode), body(std::move(text)), contentType(std::move(type)) {}

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // more headers, in order
    // A body too large to hold: called on the connection's thread for the
    // next piece until it returns false (after its last piece). Dropped
    // unfinished when the client goes away. Replaces `body`.
    std::function<bool(std::string& piece)> stream;
};

struct HttpOptions {
    std::string listen = "127.0.0.1";  // an IPv4 or IPv6 address
    uint16_t port = 8080;              // 0: any free port (see HttpServer::Port)
    std::string certPem, keyPem;       // both set: HTTPS
    size_t maxBodyBytes = kMaxBodyBytes;
    unsigned idleTimeoutSeconds = 30;  // a connection silent this long is closed
    unsigned maxConnections = 256;     // each has a thread; more are turned away
};

// Whether this libmicrohttpd was built with TLS.
bool HttpsAvailable();

class HttpServer {
public:
    // Called on a connection's thread, several at once.
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Listens at once; throws std::runtime_error when it cannot.
    HttpServer(const HttpOptions& options, Handler handler);
    // Stops listening and waits for the requests in progress.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port it listens on (the one chosen when asked for 0).
    uint16_t Port() const { return port_; }

    // Internal: one request's body as it arrives.
    struct Upload;
    HttpReply Dispatch(const HttpRequest& request) const { return handler_(request); }
    size_t MaxBodyBytes() const { return maxBodyBytes_; }
    bool Tls() const { return !certPem_.empty(); }

private:
    Handler handler_;
    size_t maxBodyBytes_;
    std::string certPem_, keyPem_;  // libmicrohttpd reads them while it runs
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

}  // namespace line
