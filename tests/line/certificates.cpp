/*
 * Builds short-lived X.509 certificates in memory and returns each with its private key as PEM
 * text. Both public functions go through Make, which generates a key, fills in the certificate's
 * fields, signs it and exports the pair. An issuer is handed over as PEM too and parsed again for
 * each signature, so no GnuTLS object outlives a call. A checked GnuTLS call that fails throws,
 * and the Key and Crt wrappers release their handles on the way out.
 */
#include "tests/line/certificates.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

namespace linetest {

namespace {

void Check(int result, const char* what) {
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(result));
}

// Takes over the buffer that a GnuTLS export allocated: copies it, then frees it, so the datum
// must not be used afterwards.
std::string Pem(gnutls_datum_t datum) {
    std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_free(datum.data);
    return text;
}

// Borrows the string's bytes without copying, so the text has to outlive the datum.
gnutls_datum_t Datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
}

// GnuTLS objects that free themselves.
struct Key {
    Key() { gnutls_x509_privkey_init(&key); }
    ~Key() { gnutls_x509_privkey_deinit(key); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    gnutls_x509_privkey_t key = nullptr;
};
struct Crt {
    Crt() { gnutls_x509_crt_init(&crt); }
    ~Crt() { gnutls_x509_crt_deinit(crt); }
    Crt(const Crt&) = delete;
    Crt& operator=(const Crt&) = delete;
    gnutls_x509_crt_t crt = nullptr;
};

Certificate Make(const std::string& commonName, const std::string& host, bool authority, const Certificate* issuer) {
    Key key;
    Crt crt;
    Check(gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "key");
    gnutls_x509_crt_set_version(crt.crt, 3);
    // Certificates of one authority need serial numbers of their own.
    unsigned char serial[8];
    Check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial");
    // The serial is a signed big-endian integer in the certificate; clearing the top bit keeps it
    // from being negative, e.g. 0x9C becomes 0x1C.
    serial[0] &= 0x7F;
    gnutls_x509_crt_set_serial(crt.crt, serial, sizeof serial);
    const time_t now = time(nullptr);
    gnutls_x509_crt_set_activation_time(crt.crt, now - 3600);
    gnutls_x509_crt_set_expiration_time(crt.crt, now + 3600);
    gnutls_x509_crt_set_dn_by_oid(crt.crt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(), commonName.size());
    if (!host.empty()) {
        in_addr address{};
        if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
            gnutls_x509_crt_set_subject_alt_name(crt.crt, GNUTLS_SAN_IPADDRESS, &address, sizeof address,
                                                 GNUTLS_FSAN_APPEND);
        }
        // An address as a DNS name too: Wine's SSL policy (Wine 8) matches
        // the host against DNS names only. Other clients check an address
        // against addresses only.
        gnutls_x509_crt_set_subject_alt_name(crt.crt, GNUTLS_SAN_DNSNAME, host.data(), host.size(), GNUTLS_FSAN_APPEND);
    }
    gnutls_x509_crt_set_basic_constraints(crt.crt, authority ? 1 : 0, -1);
    unsigned usage = GNUTLS_KEY_DIGITAL_SIGNATURE;
    if (authority) usage |= GNUTLS_KEY_KEY_CERT_SIGN;
    gnutls_x509_crt_set_key_usage(crt.crt, usage);
    // Puts the public key into the certificate; the key id below is computed from it, so this has
    // to come first.
    Check(gnutls_x509_crt_set_key(crt.crt, key.key), "set key");
    // The key's id names it as an issuer in the certificates it signs.
    unsigned char id[64];
    // Passes the buffer's capacity in and gets the id's length back.
    size_t idSize = sizeof id;
    Check(gnutls_x509_crt_get_key_id(crt.crt, 0, id, &idSize), "key id");
    gnutls_x509_crt_set_subject_key_id(crt.crt, id, idSize);
    // Signing comes last because the signature covers the fields set above.
    if (issuer) {
        Key issuerKey;
        Crt issuerCrt;
        const gnutls_datum_t certPem = Datum(issuer->certPem), keyPem = Datum(issuer->keyPem);
        Check(gnutls_x509_crt_import(issuerCrt.crt, &certPem, GNUTLS_X509_FMT_PEM), "issuer");
        Check(gnutls_x509_privkey_import(issuerKey.key, &keyPem, GNUTLS_X509_FMT_PEM), "issuer key");
        Check(gnutls_x509_crt_sign2(crt.crt, issuerCrt.crt, issuerKey.key, GNUTLS_DIG_SHA256, 0), "sign");
    } else {
        Check(gnutls_x509_crt_sign2(crt.crt, crt.crt, key.key, GNUTLS_DIG_SHA256, 0), "sign");
    }
    Certificate made;
    gnutls_datum_t pem{};
    Check(gnutls_x509_crt_export2(crt.crt, GNUTLS_X509_FMT_PEM, &pem), "export");
    made.certPem = Pem(pem);
    Check(gnutls_x509_privkey_export2(key.key, GNUTLS_X509_FMT_PEM, &pem), "export key");
    made.keyPem = Pem(pem);
    return made;
}

}  // namespace

Certificate MakeAuthority(const std::string& name) { return Make(name, {}, true, nullptr); }

// Without an issuer the certificate is made as an authority, so a client can be given it as its
// own trust root.
Certificate MakeServerCertificate(const std::string& host, const Certificate* issuer) {
    return Make(host, host, issuer == nullptr, issuer);
}

}  // namespace linetest
