// The server over HTTPS (--cert/--key): a client that trusts the server's
// certificate gets its answers; a plain HTTP client gets none.
#include "tests/line/certificates.h"
#include "tests/line/line_fixture.h"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace linetest {
namespace {

// One HTTPS request; the whole reply, or "handshake failed: ...".
std::string HttpsCall(uint16_t port, const std::string& trustedPem, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "no connection";
    }
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    gnutls_datum_t trusted{reinterpret_cast<unsigned char*>(const_cast<char*>(trustedPem.data())),
                           static_cast<unsigned>(trustedPem.size())};
    gnutls_certificate_set_x509_trust_mem(credentials, &trusted, GNUTLS_X509_FMT_PEM);
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_CLIENT);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    gnutls_session_set_verify_cert(session, "127.0.0.1", 0);
    gnutls_transport_set_int(session, fd);
    gnutls_handshake_set_timeout(session, 10000);
    std::string reply;
    int ret = 0;
    do {
        ret = gnutls_handshake(session);
    } while (ret < 0 && !gnutls_error_is_fatal(ret));
    if (ret < 0) {
        reply = std::string("handshake failed: ") + gnutls_strerror(ret);
    } else {
        gnutls_record_send(session, request.data(), request.size());
        char buffer[4096];
        ssize_t n = 0;
        while ((n = gnutls_record_recv(session, buffer, sizeof buffer)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        gnutls_bye(session, GNUTLS_SHUT_RDWR);
    }
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
    close(fd);
    return reply;
}

class LineTlsTest : public LineTest {};

TEST_F(LineTlsTest, ServesOverHttpsWithTheGivenCertificate) {
    if (!line::HttpsAvailable()) GTEST_SKIP() << "this libmicrohttpd has no TLS";
    const Certificate certificate = MakeServerCertificate("127.0.0.1");
    line::HttpOptions options;
    options.certPem = certificate.certPem;
    options.keyPem = certificate.keyPem;
    const uint16_t port = StartServer(options);
    CreateJob("j", 0x0100, 0x01FF, 100, 8, "abc");
    const std::string token = AddStation("s");

    const std::string health =
        HttpsCall(port, certificate.certPem, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.rfind("HTTP/1.1 200 ", 0), 0u) << health;
    const std::string body = R"({"job":"j"})";
    const std::string lease = HttpsCall(port, certificate.certPem,
                                        "POST /v1/lease HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + Bearer(token) +
                                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(lease.rfind("HTTP/1.1 200 ", 0), 0u) << lease;
    EXPECT_NE(lease.find("[[256,263]]"), std::string::npos) << lease;

    // Another certificate is not trusted; plain HTTP gets no answer.
    const std::string stranger =
        HttpsCall(port, MakeServerCertificate("127.0.0.1").certPem, "GET /health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(stranger.rfind("handshake failed", 0), 0u) << stranger;
    EXPECT_EQ(HttpCall(port, "GET", "/health").status, 0);
}

}  // namespace
}  // namespace linetest
