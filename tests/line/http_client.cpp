/*
 * Sends one HTTP request over a fresh loopback TCP connection and turns the raw reply into status,
 * headers and body. HttpCall builds the request text and hands it to HttpRaw, which sends it,
 * reads until the peer closes and only then parses what came. The Connection: close line that
 * HttpCall adds asks the server to end the stream after its reply, which is what ends the reading
 * loop. No state is kept between calls.
 */
#include "tests/line/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace linetest {

HttpResult HttpRaw(uint16_t port, const std::string& request) {
    HttpResult result;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return result;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return result;
    }
    // The server may answer and close before the body is all sent: a
    // failed send is not the end, the reply is read anyway.
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; without it SIGPIPE would by
        // default end the whole test process.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[16384];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"
    const auto space = reply.find(' ');
    const auto end = reply.find("\r\n\r\n");
    // rfind at position 0 only tests the prefix. A reply cut off before the blank line keeps
    // status 0, even if its status line arrived.
    if (reply.rfind("HTTP/1.", 0) != 0 || space == std::string::npos || end == std::string::npos) return result;
    result.status = std::atoi(reply.c_str() + space + 1);
    // The last header's CRLF starts at end, so at becomes end + 2 and the loop stops; a reply
    // without headers starts there and skips it.
    for (size_t at = reply.find("\r\n") + 2; at < end;) {
        const size_t eol = reply.find("\r\n", at);
        const std::string line = reply.substr(at, eol - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t from = colon + 1;
            while (from < line.size() && line[from] == ' ') ++from;
            result.headers[name] = line.substr(from);
        }
        at = eol + 2;
    }
    result.body = reply.substr(end + 4);
    if (result.Header("transfer-encoding") == "chunked") {
        std::string whole;
        size_t at = 0;
        for (;;) {
            const size_t eol = result.body.find("\r\n", at);
            if (eol == std::string::npos) break;
            // Chunk sizes are hexadecimal, so "1000" is 4096 bytes; strtoul stops at a ';', which
            // leaves out a chunk extension.
            const size_t size = std::strtoul(result.body.substr(at, eol - at).c_str(), nullptr, 16);
            if (size == 0) break;
            whole += result.body.substr(eol + 2, size);
            at = eol + 2 + size + 2;
        }
        result.body = whole;
    }
    return result;
}

HttpResult HttpCall(uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                    const std::vector<std::string>& headers, bool chunked) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    if (chunked) {
        request += "Transfer-Encoding: chunked\r\n\r\n";
        constexpr size_t kChunk = 4096;
        for (size_t at = 0; at < body.size(); at += kChunk) {
            const std::string part = body.substr(at, kChunk);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            request += size + part + "\r\n";
        }
        request += "0\r\n\r\n";
    } else {
        // A POST without a body still states Content-Length: 0; only a GET with an empty body goes
        // without the header.
        if (method != "GET" || !body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
    }
    return HttpRaw(port, request);
}

}  // namespace linetest
