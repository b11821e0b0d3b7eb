// The HTTP client against real line servers (tests/line/stand.h): answers,
// whatever their status, come back as they are; everything that is no
// answer has status 0 and says why.
#include "platform/http/errors.h"
#include "platform/http/http.h"
#include "tests/line/stand.h"
#ifndef _WIN32
#include "tests/line/stand_servers.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using linetest::Stand;
using std::chrono::milliseconds;

const Stand* TheStand() {
#ifdef _WIN32
    static const std::optional<Stand> kStand = linetest::StandFromEnvironment();
    return kStand ? &*kStand : nullptr;
#else
    // Stopped when the tests end, not by the exit handlers: OpenSSL's own
    // (registered later, by libcurl) would run first and leave the server
    // threads' per-thread state to leak as they stop.
    class Servers final : public ::testing::Environment {
    public:
        const Stand& Addresses() {
            if (!servers_) servers_ = std::make_unique<linetest::StandServers>();
            return servers_->Addresses();
        }
        void TearDown() override { servers_.reset(); }

    private:
        std::unique_ptr<linetest::StandServers> servers_;
    };
    static Servers* const kServers = static_cast<Servers*>(::testing::AddGlobalTestEnvironment(new Servers));
    return &kServers->Addresses();
#endif
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        stand_ = TheStand();
        if (!stand_) GTEST_SKIP() << "no line servers: the LINE_STAND_* variables are not set";
    }

    http::ClientOptions Trusting() const {
        http::ClientOptions options;
        options.caFile = stand_->caFile;
        return options;
    }
    http::Request Get(const std::string& url) const { return {"GET", url, {}, {}}; }
    http::Request Lease(const std::string& url, bool withToken) const {
        http::Request request{"POST", url + "/v1/lease", {}, std::string(R"({"job":")") + linetest::kStandJob + "\"}"};
        if (withToken) request.headers.push_back({"Authorization", "Bearer " + stand_->token});
        return request;
    }

    const Stand* stand_ = nullptr;
};

TEST_F(HttpClientTest, AnswersComeBackWithTheirStatusAndBody) {
    const std::string leased = "\"count\":" + std::to_string(linetest::kStandLeaseSize);
    struct Case {
        const char* what;
        http::Request request;
        int status;
        std::string bodyHas;
    };
    const Case cases[] = {
        {"health over HTTP", Get(stand_->httpUrl + "/health"), 200, R"("status":"ok")"},
        {"health over HTTPS", Get(stand_->httpsUrl + "/health"), 200, R"("status":"ok")"},
        {"a lease: the token and the body went", Lease(stand_->httpUrl, true), 200, leased},
        {"a lease over HTTPS", Lease(stand_->httpsUrl, true), 200, leased},
        {"no token: 401 is an answer", Lease(stand_->httpUrl, false), 401, "error"},
        {"no such job: 404",
         {"GET", stand_->httpUrl + "/v1/job/none", {{"Authorization", "Bearer " + stand_->token}}, {}},
         404,
         "error"},
    };
    // One client for all: it goes on after each answer, whatever the server.
    const auto client = http::MakeClient(Trusting());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const http::Response response = client->Send(c.request);
        EXPECT_EQ(response.status, c.status) << response.error;
        EXPECT_TRUE(response.Answered());
        EXPECT_EQ(response.error, "");
        EXPECT_NE(response.body.find(c.bodyHas), std::string::npos) << response.body;
    }
}

TEST_F(HttpClientTest, NoAnswerHasStatusZeroAndSaysWhy) {
    struct Case {
        const char* what;
        std::string url;
        std::string caFile;
        std::string errorStart;
        milliseconds timeout{10000};
    };
    // Short only where it is waited out: a TLS refusal must not be taken
    // over by the time-out on a busy machine.
    const milliseconds waitedOut(300);
    const Case cases[] = {
        {"nobody listens", stand_->refusedUrl, {}, "connect: "},
        {"the server never answers", stand_->silentUrl, {}, http::errors::TimedOut(waitedOut), waitedOut},
        {"another authority's certificate", stand_->httpsUrl, stand_->otherCaFile, "TLS: "},
        {"the system's authorities only", stand_->httpsUrl, {}, "TLS: "},
        {"a certificate for another host", stand_->wrongNameUrl, stand_->caFile, "TLS: "},
        {"no such authority file", stand_->httpsUrl, stand_->caFile + ".missing", "TLS: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http::ClientOptions options;
        options.caFile = c.caFile;
        options.timeout = c.timeout;
        const http::Response response = http::MakeClient(options)->Send(Get(c.url + "/health"));
        EXPECT_EQ(response.status, 0);
        EXPECT_FALSE(response.Answered());
        // A loaded machine may still be connecting when the time is up.
        EXPECT_NE(response.error.find(c.errorStart), std::string::npos) << response.error;
        EXPECT_EQ(response.body, "");
    }
}

TEST_F(HttpClientTest, AnAnswerLongerThanTheLimitIsNoAnswer) {
    const std::string body = http::MakeClient()->Send(Get(stand_->httpUrl + "/health")).body;
    ASSERT_GT(body.size(), 1u);
    for (const std::string& url : {stand_->httpUrl, stand_->httpsUrl}) {
        SCOPED_TRACE(url);
        http::ClientOptions options = Trusting();
        options.maxResponseBytes = body.size();
        const auto exact = http::MakeClient(options)->Send(Get(url + "/health"));
        EXPECT_EQ(exact.status, 200) << exact.error;
        EXPECT_EQ(exact.body, body);
        options.maxResponseBytes = body.size() - 1;
        const auto longer = http::MakeClient(options)->Send(Get(url + "/health"));
        EXPECT_EQ(longer.status, 0);
        EXPECT_EQ(longer.error, http::errors::TooLong(body.size() - 1));
        EXPECT_EQ(longer.body, "");
    }
}

TEST_F(HttpClientTest, AClientAnswersAgainAfterNoAnswer) {
    http::ClientOptions options = Trusting();
    // Waited out once; long enough for the answers on a busy machine.
    // (A TLS handshake beside a sanitized suite has taken over 2 s.)
    options.timeout = milliseconds(5000);
    const auto client = http::MakeClient(options);
    EXPECT_EQ(client->Send(Get(stand_->silentUrl + "/health")).status, 0);
    const http::Response https = client->Send(Get(stand_->httpsUrl + "/health"));
    EXPECT_EQ(https.status, 200) << https.error;
    EXPECT_EQ(client->Send(Get(stand_->refusedUrl + "/health")).status, 0);
    const http::Response lease = client->Send(Lease(stand_->httpUrl, true));
    EXPECT_EQ(lease.status, 200) << lease.error;
}

}  // namespace
