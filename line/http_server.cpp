/*
 * Runs an HTTP or HTTPS server on libmicrohttpd and turns its C callbacks into one call of the
 * server's handler per complete request. The library calls OnRequest several times for a request:
 * first with the headers, then with pieces of the body, and last with no data, when the request is
 * dispatched and the reply queued. An Upload carries the state between these calls and is freed by
 * OnCompleted. Replies go out through Send, either as a copied buffer or as a stream that
 * ReadStream pulls from a producer.
 */
#include "line/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace line {

struct HttpServer::Upload {
    std::string body;
    bool tooLarge = false;
    bool answered = false;  // the 413 went out before the body
};

namespace {

// A streamed body: what the producer gave and how much of it went out.
struct Stream {
    explicit Stream(std::function<bool(std::string&)> producer) : next(std::move(producer)) {}
    std::function<bool(std::string&)> next;
    std::string piece;
    size_t sent = 0;
    bool more = true;
};

// Called by the library whenever it can send more. The position argument is ignored because a
// stream only moves forward. Exceptions are caught here since they must not unwind through C code.
ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
    auto* stream = static_cast<Stream*>(cls);
    try {
        // Loops past empty pieces, so 0 bytes are not returned while the producer has more to
        // give. A piece that comes together with false is still sent before the stream ends.
        while (stream->sent == stream->piece.size()) {
            if (!stream->more) return MHD_CONTENT_READER_END_OF_STREAM;
            stream->piece.clear();
            stream->sent = 0;
            stream->more = stream->next(stream->piece);
        }
    } catch (const std::exception& e) {
        // The status went out long ago: the client sees a body cut short.
        std::fprintf(stderr, "rv31k508-line: a streamed reply failed: %s\n", e.what());
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    // A piece may be larger than the buffer: 100000 bytes with a max of 40000 go out as 40000,
    // 40000 and 20000 before the next piece is asked for.
    const size_t n = std::min(max, stream->piece.size() - stream->sent);
    std::copy_n(stream->piece.data() + stream->sent, n, buffer);
    stream->sent += n;
    return static_cast<ssize_t>(n);
}

void FreeStream(void* cls) { delete static_cast<Stream*>(cls); }

MHD_Result Send(MHD_Connection* connection, HttpReply reply) {
    MHD_Response* response = nullptr;
    if (reply.stream) {
        auto* stream = new Stream(std::move(reply.stream));
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &ReadStream, stream, &FreeStream);
        // Once created, the response owns the stream and frees it through FreeStream; only a
        // failed creation leaves it to be deleted here.
        if (!response) delete stream;
    } else {
        // The body is copied because reply is gone when this function returns, while sending goes
        // on after that.
        response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (reply.status == MHD_HTTP_UNAUTHORIZED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Drops only this function's reference; a queued response is kept by the library until it has
    // been sent.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result CollectValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
    // A name without a value ("?all") is kept as an empty string, and of a repeated name the last
    // one wins: "?a=1&a=2" gives "2".
    if (key) (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value ? value : "";
    return MHD_YES;
}

HttpReply TooLarge(size_t limit) {
    return {MHD_HTTP_CONTENT_TOO_LARGE, R"({"error":"body larger than )" + std::to_string(limit) + R"( bytes"})"};
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* uploadData, size_t* uploadDataSize, void** requestCls) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* upload = static_cast<HttpServer::Upload*>(*requestCls);
    // A null pointer marks the first call for a request; the Upload stored now is what later calls
    // find.
    if (!upload) {
        // The headers are in: a body announced too large is refused before
        // it is read.
        upload = new HttpServer::Upload;
        *requestCls = upload;
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // A number too long for the type comes back as the largest value, so it is refused as
        // well.
        if (length && std::strtoull(length, nullptr, 10) > server->MaxBodyBytes()) {
            upload->tooLarge = upload->answered = true;
            return Send(connection, TooLarge(server->MaxBodyBytes()));
        }
        return MHD_YES;
    }
    if (upload->answered) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (*uploadDataSize) {
        // A chunked body has no length up front: it is counted and dropped.
        if (!upload->tooLarge && upload->body.size() + *uploadDataSize > server->MaxBodyBytes()) {
            upload->tooLarge = true;
            upload->body.clear();
            upload->body.shrink_to_fit();
        }
        if (!upload->tooLarge) upload->body.append(uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (upload->tooLarge) return Send(connection, TooLarge(server->MaxBodyBytes()));

    HttpRequest request;
    request.method = method;
    request.path = url;
    const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (authorization) request.authorization = authorization;
    const char* contentType = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (contentType) request.contentType = contentType;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectValue, &request.query);
    MHD_get_connection_values(connection, MHD_COOKIE_KIND, &CollectValue, &request.cookies);
    request.tls = server->Tls();
    request.body = std::move(upload->body);
    return Send(connection, server->Dispatch(request));
}

// Runs when a request ends for whatever reason, also when the client drops it halfway, so the
// Upload is freed here and not in OnRequest.
void OnCompleted(void*, MHD_Connection*, void** requestCls, MHD_RequestTerminationCode) {
    delete static_cast<HttpServer::Upload*>(*requestCls);
    *requestCls = nullptr;
}

}  // namespace

bool HttpsAvailable() { return MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES; }

HttpServer::HttpServer(const HttpOptions& options, Handler handler)
    : handler_(std::move(handler)),
      maxBodyBytes_(options.maxBodyBytes),
      certPem_(options.certPem),
      keyPem_(options.keyPem) {
    // Both addresses live in this scope because the option list points at one of them until the
    // daemon has started.
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* address = nullptr;
    // Each connection gets its own thread, so a slow handler holds up only its own client, but the
    // handler can be run by several threads at once.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET, options.listen.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(options.port);
        address = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, options.listen.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(options.port);
        address = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("listen address " + options.listen + ": not an IPv4 or IPv6 address");
    }

    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(address)},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.idleTimeoutSeconds), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.maxConnections), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), nullptr},
    };
    // One of the two is enough to ask for HTTPS, so a missing half is an error and not a silent
    // fall back to plain HTTP.
    const bool tls = !certPem_.empty() || !keyPem_.empty();
    if (tls) {
        if (certPem_.empty() || keyPem_.empty()) throw std::runtime_error("HTTPS needs both a certificate and a key");
        if (!HttpsAvailable()) throw std::runtime_error("this libmicrohttpd has no TLS");
        flags |= MHD_USE_TLS;
        items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certPem_.c_str())});
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(keyPem_.c_str())});
    }
    // Ends the array itself; the argument list of the start call needs its own end mark.
    items.push_back({MHD_OPTION_END, 0, nullptr});

    daemon_ = MHD_start_daemon(flags, options.port, nullptr, nullptr, &OnRequest, this, MHD_OPTION_ARRAY, items.data(),
                               MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("cannot listen on " + options.listen + " port " + std::to_string(options.port) +
                                 (tls ? " (or the certificate and key were not taken)" : ""));
    // Asks for the port really bound, since port 0 lets the system choose one.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : options.port;
}

HttpServer::~HttpServer() {
    // Stopping the daemon also ends its threads, which use this object through the pointer given
    // at the start.
    if (daemon_) MHD_stop_daemon(daemon_);
}

}  // namespace line
