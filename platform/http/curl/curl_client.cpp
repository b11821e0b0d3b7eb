// The HTTP client on libcurl: one easy handle per client, so the connection
// to the line server is kept from one request to the next.
#include "platform/http/errors.h"
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace http {

namespace {

using std::chrono::milliseconds;

// curl_global_init must run once, before any handle, and not beside another
// thread's call.
bool GlobalInit() {
    static const bool kReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return kReady;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return false;
    (void)list.release();  // head is the same list, one longer
    list.reset(head);
    return true;
}

// Where the answer's body goes; refuses the byte past the limit.
struct Sink {
    std::string* body;
    size_t maxBytes;
    bool tooLong = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > sink->maxBytes - sink->body->size()) {
        sink->tooLong = true;
        return 0;  // curl stops with CURLE_WRITE_ERROR
    }
    sink->body->append(data, n);
    return n;
}

bool IsTls(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

class CurlClient final : public Client {
public:
    explicit CurlClient(const ClientOptions& options)
        : options_(options), curl_(GlobalInit() ? curl_easy_init() : nullptr) {
        // A time-out of 0 would mean none to libcurl.
        options_.timeout = std::max(options_.timeout, milliseconds(1));
        options_.connectTimeout = std::clamp(options_.connectTimeout, milliseconds(1), options_.timeout);
    }
    ~CurlClient() override {
        if (curl_) curl_easy_cleanup(curl_);
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    Response Send(const Request& request) override;

private:
    std::string ErrorText(CURLcode code, const char* curlText, const Sink& sink, milliseconds elapsed) const;

    ClientOptions options_;
    CURL* curl_;
};

Response CurlClient::Send(const Request& request) {
    Response response;
    if (!curl_) {
        response.error = "libcurl did not start";
        return response;
    }
    Slist headers;
    for (const Header& header : request.headers) {
        if (HasLineBreak(header.name) || HasLineBreak(header.value)) {
            response.error = "bad header: " + header.name;
            return response;
        }
        Append(headers, header.name + ": " + header.value);
    }
    const bool withBody = !request.body.empty() || request.method == "POST";
    // An empty body has no type (libcurl would call it a form). No
    // "Expect: 100-continue" wait before a large body.
    Append(headers, request.body.empty() ? "Content-Type:" : "Content-Type: application/json");
    Append(headers, "Expect:");

    // A fresh handle per request: libcurl 7.88 loses TLS state (seen by
    // LeakSanitizer) when one handle is reset and used again after https.
    // The station's few requests a minute do not need the kept connection.
    if (curl_) curl_easy_cleanup(curl_);
    curl_ = curl_easy_init();
    if (!curl_) {
        response.error = "libcurl: no handle";
        return response;
    }
    char curlText[CURL_ERROR_SIZE] = "";
    Sink sink{&response.body, options_.maxResponseBytes};
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, curlText);
    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Time-outs without SIGALRM, which would hit any thread of the program.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    // The line server is on the line's own network: an http_proxy meant for
    // other programs must not catch its requests.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) {
        curl_easy_setopt(curl_, CURLOPT_CAINFO, options_.caFile.c_str());
        // That authority alone, not the system's as well.
        curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxResponseBytes));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());
    if (withBody) {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    if (request.method == "HEAD" && !withBody) {
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (request.method != (withBody ? "POST" : "GET")) {
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl_);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        return response;
    }
    const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    response.body.clear();
    response.error = ErrorText(code, curlText, sink, elapsed);
    return response;
}

std::string CurlClient::ErrorText(CURLcode code, const char* curlText, const Sink& sink, milliseconds elapsed) const {
    std::string text = *curlText ? curlText : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // Our clock started before libcurl's: past the whole time-out means
        // that one struck, else the connect time-out did.
        return elapsed >= options_.timeout ? errors::TimedOut(options_.timeout)
                                           : errors::ConnectTimedOut(options_.connectTimeout);
    }
    if (code == CURLE_COULDNT_CONNECT) {
        long osError = 0;
        curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &osError);
        return errors::Connect(osError ? std::strerror(static_cast<int>(osError)) : text);
    }
    if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && sink.tooLong))
        return errors::TooLong(options_.maxResponseBytes);
    if (IsTls(code)) return errors::Tls(text);
    return text;
}

}  // namespace

std::unique_ptr<Client> MakeClient(const ClientOptions& options) { return std::make_unique<CurlClient>(options); }

}  // namespace http
