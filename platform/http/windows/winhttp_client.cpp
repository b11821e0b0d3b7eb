// The HTTP client on WinHTTP, synchronous: one session per client, which
// keeps the connection to the line server from one request to the next.
//
// WinHTTP trusts the Windows store. With a CA file, it is told to let an
// unknown authority pass and the server's certificate is checked here
// instead: a chain built by an engine whose only root is that authority
// (hExclusiveRoot), then the SSL policy with the host name. The check runs
// once the connection stands and before the request goes out (the
// SENDING_REQUEST notification), and closing the request there stops it on
// Windows. Under Wine 8 (where the tests run) the check works the same, but
// the request still goes out after that close (its send holds the request);
// the answer is refused all the same.
#include "platform/files.h"
#include "platform/http/errors.h"
#include "platform/http/http.h"
#include "platform/win/utf16.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace http {

namespace {

using std::chrono::milliseconds;

class Handle {
public:
    explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET Get() const { return handle_; }
    // Closed elsewhere.
    void Forget() { handle_ = nullptr; }

private:
    HINTERNET handle_;
};

// A CA file holds a few kilobytes; more is not one.
constexpr size_t kMaxCaFileBytes = 1u << 20;

std::string ReadSmallFile(const std::string& path, bool& ok) {
    ok = false;
    std::string text;
    platform::UniqueFile file = platform::OpenRegularFileForReading(path);
    if (!file) return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, n);
        if (text.size() > kMaxCaFileBytes) return text;
    }
    ok = !std::ferror(file.get());
    return text;
}

// The authority of a CA file (PEM, one certificate or more) as the only root
// of a chain engine.
class Authority {
public:
    explicit Authority(const std::string& pemFile) {
        bool read = false;
        const std::string text = ReadSmallFile(pemFile, read);
        if (!read) {
            error_ = "cannot read the CA file " + pemFile;
            return;
        }
        store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        if (!store_ || AddCertificates(text) == 0) {
            error_ = "no certificate in the CA file " + pemFile;
            return;
        }
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.hExclusiveRoot = store_;
        // Windows 8 added dwExclusiveFlags; Windows takes either size, Wine
        // only the one of its own headers.
        const DWORD sizes[] = {sizeof config,
                               offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE)};
        for (const DWORD size : sizes) {
            config.cbSize = size;
            if (CertCreateCertificateChainEngine(&config, &engine_)) return;
        }
        engine_ = nullptr;
        error_ = "cannot use the CA file " + pemFile;
    }
    ~Authority() {
        if (engine_) CertFreeCertificateChainEngine(engine_);
        if (store_) CertCloseStore(store_, 0);
    }
    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;

    const std::string& Error() const { return error_; }

    // Empty when the certificate of `request`'s server chains to the
    // authority and names `host`; else why not.
    std::string Check(HINTERNET request, const std::wstring& host) const {
        PCCERT_CONTEXT certificate = nullptr;
        DWORD size = sizeof(void*);  // the option is the pointer
        if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
            return "no server certificate";
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // The certificate's own store holds what else the server sent.
        const BOOL built =
            CertGetCertificateChain(engine_, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain);
        CertFreeCertificateContext(certificate);
        if (!built) return "cannot build the certificate's chain";
        // The chain's own verdict first: Wine's SSL policy lets a chain
        // that does not reach the root pass.
        const DWORD trust = chain->TrustStatus.dwErrorStatus;
        if (trust != CERT_TRUST_NO_ERROR) {
            CertFreeCertificateChain(chain);
            if (trust & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT))
                return "certificate not from the CA file's authority";
            if (trust & CERT_TRUST_IS_NOT_TIME_VALID) return "certificate expired or not yet valid";
            char text[64];
            std::snprintf(text, sizeof text, "certificate refused (chain 0x%08lx)", trust);
            return text;
        }
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
        CertFreeCertificateChain(chain);
        if (!checked) return "cannot check the certificate";
        switch (static_cast<HRESULT>(status.dwError)) {
        case S_OK:
            return {};
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            return "certificate not from the CA file's authority";
        case CERT_E_CN_NO_MATCH:
            return "certificate not for this host";
        case CERT_E_EXPIRED:
            return "certificate expired or not yet valid";
        default:
            char text[64];
            std::snprintf(text, sizeof text, "certificate refused (0x%08lx)", status.dwError);
            return text;
        }
    }

private:
    int AddCertificates(const std::string& text) {
        constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
        int added = 0;
        for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
            const size_t end = text.find(kEnd, at);
            if (end == std::string::npos) break;
            const std::string_view block(text.data() + at, end + kEnd.size() - at);
            DWORD size = 0;
            std::vector<BYTE> der;
            if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                     &size, nullptr, nullptr)) {
                der.resize(size);
                if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                         der.data(), &size, nullptr, nullptr) &&
                    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                                     nullptr))
                    ++added;
            }
            at = end;
        }
        return added;
    }

    HCERTSTORE store_ = nullptr;
    HCERTCHAINENGINE engine_ = nullptr;
    std::string error_;
};

// What the status callback learns during one request.
struct Exchange {
    const Authority* authority = nullptr;  // set: check the server's certificate
    std::wstring host;
    bool connected = false;  // TCP and TLS stand
    bool closed = false;     // the callback closed the request
    std::string refused;     // why the certificate was refused
    DWORD tlsFlags = 0;      // WinHTTP's own reasons, when it refused
};

void CALLBACK Notified(HINTERNET request, DWORD_PTR context, DWORD status, void* information, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (!exchange) return;
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && information && length >= sizeof(DWORD)) {
        exchange->tlsFlags = *static_cast<const DWORD*>(information);
    } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
        exchange->connected = true;
        if (exchange->authority && !exchange->closed) {
            exchange->refused = exchange->authority->Check(request, exchange->host);
            if (!exchange->refused.empty()) {
                exchange->closed = true;
                WinHttpCloseHandle(request);
            }
        }
    }
}

std::string SecureFailureText(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate not for this host";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate from an unknown authority";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate expired or not yet valid";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate revoked";
    return "secure connection failed";
}

std::string WinHttpText(DWORD error, DWORD tlsFlags) {
    switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return errors::Connect("cannot connect to the server");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "resolve: host name not found";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "not an HTTP answer";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "bad URL";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
        return errors::Tls(SecureFailureText(tlsFlags));
    default:
        return "WinHTTP error " + std::to_string(error);
    }
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

class WinHttpClient final : public Client {
public:
    explicit WinHttpClient(const ClientOptions& options)
        : options_(options),
          session_(
              WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
        options_.timeout = std::max(options_.timeout, milliseconds(1));
        options_.connectTimeout = std::clamp(options_.connectTimeout, milliseconds(1), options_.timeout);
        if (!options_.caFile.empty()) authority_ = std::make_unique<Authority>(options_.caFile);
    }

    Response Send(const Request& request) override;

private:
    ClientOptions options_;
    // No proxy: the line server is on the line's own network.
    Handle session_;
    std::unique_ptr<Authority> authority_;
};

Response WinHttpClient::Send(const Request& request) {
    Response response;
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    // What is left of the whole time-out; 0 when nothing is.
    const auto left = [&] {
        const auto rest = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<milliseconds::rep>(rest.count(), 0));
    };
    if (!session_.Get()) {
        response.error = "WinHTTP did not start";
        return response;
    }

    const std::wstring url = platform::win::Utf8ToWide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        response.error = "bad URL: " + request.url;
        return response;
    }
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (https && authority_ && !authority_->Error().empty()) {
        response.error = errors::Tls(authority_->Error());
        return response;
    }
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    std::wstring headers;
    for (const Header& header : request.headers) {
        if (HasLineBreak(header.name) || HasLineBreak(header.value)) {
            response.error = "bad header: " + header.name;
            return response;
        }
        headers += platform::win::Utf8ToWide(header.name + ": " + header.value + "\r\n");
    }
    if (!request.body.empty()) headers += L"Content-Type: application/json\r\n";

    Exchange exchange;
    exchange.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (https) exchange.authority = authority_.get();
    const auto noAnswer = [&](std::string error) {
        response = Response{};
        response.error = std::move(error);
        return response;
    };
    // After a failed call, or when no time is left for the next.
    const auto fail = [&](DWORD error) {
        if (!exchange.refused.empty()) return noAnswer(errors::Tls(exchange.refused));
        if (error == ERROR_WINHTTP_TIMEOUT || left() == 0) {
            return noAnswer(exchange.connected ? errors::TimedOut(options_.timeout)
                                               : errors::ConnectTimedOut(options_.connectTimeout));
        }
        return noAnswer(WinHttpText(error, exchange.tlsFlags));
    };

    const Handle connection(WinHttpConnect(session_.Get(), exchange.host.c_str(), parts.nPort, 0));
    if (!connection.Get()) return fail(GetLastError());
    const std::wstring method = platform::win::Utf8ToWide(request.method);
    Handle handle(WinHttpOpenRequest(connection.Get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
    const HINTERNET h = handle.Get();
    if (!h) return fail(GetLastError());
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (exchange.authority) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    WinHttpSetStatusCallback(h, Notified, WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    // Each wait gets what is left of the whole time-out; the connection no
    // more than its own.
    const auto limit = [&](bool connecting) {
        const int ms = left();
        const int connect = connecting ? std::min(ms, static_cast<int>(options_.connectTimeout.count())) : ms;
        DWORD head = ms;  // the answer's head has a time-out of its own
        return ms > 0 && WinHttpSetTimeouts(h, ms, connect, ms, ms) &&
               WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
    };
    if (!limit(true)) return fail(GetLastError());
    const BOOL sent = WinHttpSendRequest(
        h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), static_cast<DWORD>(-1L),
        request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
        static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()),
        reinterpret_cast<DWORD_PTR>(&exchange));
    if (exchange.closed) handle.Forget();
    if (!sent || exchange.closed) return fail(GetLastError());

    if (!limit(false) || !WinHttpReceiveResponse(h, nullptr)) return fail(GetLastError());
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(GetLastError());
    for (;;) {
        DWORD available = 0;
        if (!limit(false) || !WinHttpQueryDataAvailable(h, &available)) return fail(GetLastError());
        if (available == 0) break;
        if (available > options_.maxResponseBytes - response.body.size())
            return noAnswer(errors::TooLong(options_.maxResponseBytes));
        const size_t at = response.body.size();
        response.body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(h, response.body.data() + at, available, &read)) return fail(GetLastError());
        response.body.resize(at + read);
        if (read == 0) break;
    }
    response.status = static_cast<int>(status);
    return response;
}

}  // namespace

std::unique_ptr<Client> MakeClient(const ClientOptions& options) { return std::make_unique<WinHttpClient>(options); }

}  // namespace http
