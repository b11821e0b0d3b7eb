// Certificates made on the spot for the HTTPS tests (GnuTLS, ECDSA P-256),
// valid from an hour ago to an hour from now.
#pragma once

#include <string>

namespace linetest {

struct Certificate {
    std::string certPem, keyPem;
};

// A certificate authority, signed by itself.
Certificate MakeAuthority(const std::string& name);

// A server's certificate for `host` (an IPv4 address or a DNS name), signed
// by `issuer`; without one, by itself, and then it is its own authority.
Certificate MakeServerCertificate(const std::string& host, const Certificate* issuer = nullptr);

}  // namespace linetest
