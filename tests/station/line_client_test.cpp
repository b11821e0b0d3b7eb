// The station's calls against what a server may answer: each call's good
// answer, the server's refusals, no answer, and answers that make no sense,
// which must never turn into a number the station uses.
#include "station/line_client.h"
#include "station/pinned_image.h"
#include "tests/station/station_fakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using station::CallState;
using station::CallStatus;
using station::LineClient;
using stationtest::Answer;
using stationtest::FakeHttp;

// 64 hex digits, the length the client demands of image_sha256.
const std::string kSha = std::string(63, 'a') + "b";
const std::string kId1 = "0f1e2d3c-4b5a-4978-8675-a4b3c2d1e0f1";
const std::string kId2 = "1f1e2d3c-4b5a-4978-8675-a4b3c2d1e0f1";

// Leaves slot, outcomeCode and outcomeDetail at their defaults. In the uploaded JSON the code then
// appears as 0, while slot and detail are left out altogether. The serial 0x0101 goes out as the
// decimal 257.
station::Attempt TestAttempt(const std::string& id) {
    station::Attempt a;
    a.attemptId = id;
    a.job = "mouse-1";
    a.program = "RV31K508_MP_Tool";
    a.programVersion = "1.0.0";
    a.timestamp = "2026-12-15T11:02:03.456+01:00";
    a.durationMs = 2012;
    a.outcomeName = "passed";
    a.serial = 0x0101;
    return a;
}

// A non-empty change replaces the whole body; it is not merged into the default. Each altered case
// must therefore bring every field that the client checks before the one under test, or a
// different error would be reported first.
std::string JobBody(const std::string& change = {}) {
    std::string body = R"({"name":"mouse-1","image_sha256":")" + kSha +
                       R"(","image_file":"fw.bin","image_size":14000,"lease_size":32,)"
                       R"("serial_first":256,"serial_last":4095,"quantity":3000})";
    return change.empty() ? body : change;
}

// Reduces a call to its CallStatus, so that calls with different result types can share one table.
// The values they return are checked in the next test.
struct Call {
    const char* name;
    std::function<CallStatus(LineClient&)> run;
};
const Call kJob{"job", [](LineClient& c) { return c.GetJob("mouse-1").status; }};
const Call kLease{"lease", [](LineClient& c) { return c.TakeLease("mouse-1").status; }};
// The numbers given back here are the measure for the answer: returned and kept together must hold
// 257 and 258, each exactly once.
const Call kReturn{"return", [](LineClient& c) { return c.ReturnLease(7, {257, 258}).status; }};
// Two attempts are sent, so a good answer has received equal to 2, stored from 0 to 2, and flagged
// ids taken from kId1 and kId2 only.
const Call kUpload{"upload", [](LineClient& c) {
                       return c.UploadAttempts({TestAttempt(kId1), TestAttempt(kId2)}).status;
                   }};
const Call kBeat{"heartbeat", [](LineClient& c) { return c.Heartbeat({}); }};

// Runs each call against one canned answer and checks how the client sorts it. A 200 is not enough
// for Ok: the body must also parse and agree with what was asked, otherwise the state is
// Unreachable, just as when no answer came. This keeps a senseless answer from being mistaken for
// a refusal by the server.
TEST(LineClientTest, TellsOkRefusedAndUnreachableApart) {
    const std::string sha = "\"" + kSha + "\"";
    const struct Case {
        const char* name;
        Call call;
        int status;  // 0: no answer
        // Lease ranges include both ends, so [256,300] and [302,302] make 45 + 1 = 46 numbers. The
        // overlapping case gives 45 + 21 = 66 as its count on purpose: the sum is right, and only
        // the overlap can fail it. The same holds for [300,300] after [256,300], again 46, and for
        // [4659,4661], whose count of 3 is right but which contains the reserved 4660.
        std::string body;
        // Among the refusals, 401 gives TokenRefused and 409 gives UsedUp, while 400, 404 and 413
        // give the general Refused. A 5xx, a redirect, no answer at all and a 200 with a bad body
        // give Unreachable.
        CallState state;
        std::string message;  // a part of it
    } cases[] = {
        // Good answers.
        {"job", kJob, 200, JobBody(), CallState::Ok, ""},
        {"lease", kLease, 200, R"({"lease":9,"job":"mouse-1","count":46,"ranges":[[256,300],[302,302]]})",
         CallState::Ok, ""},
        {"return", kReturn, 200, R"({"lease":7,"returned":[258],"kept":[257]})", CallState::Ok, ""},
        {"upload", kUpload, 200, R"({"received":2,"stored":1,"flagged":[")" + kId2 + "\"]}", CallState::Ok, ""},
        {"heartbeat", kBeat, 200, R"({"station":"bench-1"})", CallState::Ok, ""},

        // The server is not there, or cannot do it now.
        {"no answer", kLease, 0, "", CallState::Unreachable,
         "no answer from the line server: connect: Connection refused"},
        {"503", kUpload, 503, R"({"error":"the database is not available; try again"})", CallState::Unreachable,
         "database is not available (HTTP 503: the database is not available; try again)"},
        {"500", kJob, 500, R"({"error":"the server failed; see its log"})", CallState::Unreachable, "HTTP 500"},
        {"502 from a proxy, HTML", kBeat, 502, "<html>Bad gateway</html>", CallState::Unreachable, "HTTP 502"},
        {"a redirect", kJob, 302, "", CallState::Unreachable, "unexpected answer from the line server (HTTP 302)"},

        // The server says no.
        {"401", kLease, 401, R"({"error":"a station's token is needed"})", CallState::TokenRefused,
         "does not accept this station's token"},
        {"409", kLease, 409, R"({"error":"job mouse-1 has no serial number left"})", CallState::UsedUp,
         "job mouse-1 has no serial number left"},
        {"404", kJob, 404, R"({"error":"no job mouse-1"})", CallState::Refused, "(HTTP 404: no job mouse-1)"},
        {"400 without a JSON body", kUpload, 400, "bad", CallState::Refused, "the line server refused (HTTP 400)"},
        {"413", kUpload, 413, R"({"error":"body too large"})", CallState::Refused, "HTTP 413"},

        // Answers that make no sense.
        {"not JSON", kJob, 200, "<html>hello</html>", CallState::Unreachable,
         "bad answer from the line server (HTTP 200): not a JSON object"},
        {"a list", kLease, 200, "[1,2]", CallState::Unreachable, "not a JSON object"},
        {"empty", kBeat, 200, "", CallState::Unreachable, "not a JSON object"},
        {"short digest", kJob, 200,
         JobBody(R"({"image_sha256":"abc","image_file":"f","image_size":1,"lease_size":1,)"
                 R"("serial_first":1,"serial_last":2,"quantity":1})"),
         CallState::Unreachable, "image_sha256 is not 64 hex digits"},
        {"number as text", kJob, 200,
         JobBody(R"({"image_sha256":)" + sha +
                 R"(,"image_file":"f","image_size":1,)"
                 R"("lease_size":"32","serial_first":1,"serial_last":2,"quantity":1})"),
         CallState::Unreachable, "lease_size is not a whole number"},
        {"range upside down", kJob, 200,
         JobBody(R"({"image_sha256":)" + sha +
                 R"(,"image_file":"f","image_size":1,)"
                 R"("lease_size":3,"serial_first":9,"serial_last":2,"quantity":1})"),
         CallState::Unreachable, "serial_first is above serial_last"},
        {"another job", kJob, 200,
         JobBody(R"({"name":"other","image_sha256":)" + sha +
                 R"(,"image_file":"f","image_size":1,"lease_size":3,"serial_first":1,)"
                 R"("serial_last":2,"quantity":1})"),
         CallState::Unreachable, "name is not the job asked for"},
        {"count not the ranges'", kLease, 200, R"({"lease":9,"job":"mouse-1","count":40,"ranges":[[256,300]]})",
         CallState::Unreachable, "count is not the number"},
        {"overlapping ranges", kLease, 200, R"({"lease":9,"job":"mouse-1","count":66,"ranges":[[256,300],[290,310]]})",
         CallState::Unreachable, "not rising and apart"},
        {"ranges sharing a number", kLease, 200,
         R"({"lease":9,"job":"mouse-1","count":46,"ranges":[[256,300],[300,300]]})", CallState::Unreachable,
         "not rising and apart"},
        {"a reserved number", kLease, 200, R"({"lease":9,"job":"mouse-1","count":3,"ranges":[[4659,4661]]})",
         CallState::Unreachable, "reserved serial number 4660"},
        {"beyond 16 bits", kLease, 200, R"({"lease":9,"job":"mouse-1","count":1,"ranges":[[70000,70000]]})",
         CallState::Unreachable, "ranges is not a whole number 0..65535"},
        {"a fraction", kLease, 200, R"({"lease":9,"job":"mouse-1","count":1,"ranges":[[256.5,256.5]]})",
         CallState::Unreachable, "ranges is not a whole number"},
        {"no lease id", kLease, 200, R"({"job":"mouse-1","count":1,"ranges":[[256,256]]})", CallState::Unreachable,
         "lease is missing"},
        {"lease of another job", kLease, 200, R"({"lease":9,"job":"other","count":1,"ranges":[[256,256]]})",
         CallState::Unreachable, "job is not the job asked for"},
        {"returned what was not given", kReturn, 200, R"({"returned":[259],"kept":[257,258]})", CallState::Unreachable,
         "not the numbers given back"},
        {"a number left out", kReturn, 200, R"({"returned":[257],"kept":[]})", CallState::Unreachable,
         "not the numbers given back"},
        {"returned and kept", kReturn, 200, R"({"returned":[257,258],"kept":[258]})", CallState::Unreachable,
         "both returned and kept"},
        {"received fewer", kUpload, 200, R"({"received":1,"stored":1,"flagged":[]})", CallState::Unreachable,
         "received 1 of 2 attempts"},
        {"received beyond 64 bits", kUpload, 200, R"({"received":18446744073709551615,"stored":0,"flagged":[]})",
         CallState::Unreachable, "received is not a whole number"},
        {"stored more than sent", kUpload, 200, R"({"received":2,"stored":3,"flagged":[]})", CallState::Unreachable,
         "stored is not a whole number 0..2"},
        {"flagged one not sent", kUpload, 200, R"({"received":2,"stored":2,"flagged":["x"]})", CallState::Unreachable,
         "flagged names an attempt that was not sent"},
        {"received as text", kUpload, 200, R"({"received":"2","stored":2,"flagged":[]})", CallState::Unreachable,
         "received is not a whole number"},
    };
    // A new FakeHttp and client for each case keep the request count below from carrying over.
    for (const Case& c : cases) {
        FakeHttp http;
        // With status 0 no handler is set, and the fake's own default plays the refused connection
        // that the "no answer" case expects in its message.
        if (c.status != 0) http.answer = [&](const http::Request&) { return Answer(c.status, c.body); };
        LineClient client(http, "http://line.local:8080", std::string(64, 'c'));
        const CallStatus status = c.call.run(client);
        EXPECT_EQ(status.state, c.state) << c.name << ": " << status.message;
        // The HTTP status is kept even where the state is Unreachable, so a 200 with a bad body
        // can still be told from a server that gave no answer, which has 0.
        EXPECT_EQ(status.httpStatus, c.status) << c.name;
        // An empty expectation is compared exactly, because searching for an empty string would
        // succeed in any message.
        if (c.message.empty())
            EXPECT_EQ(status.message, "") << c.name;
        else
            EXPECT_NE(status.message.find(c.message), std::string::npos) << c.name << ": " << status.message;
        // One request per call, also after a 503 or no answer: the client does not try again by
        // itself.
        EXPECT_EQ(http.Requests().size(), 1u) << c.name;
    }
}

// The values of good answers, and the requests as the server takes them.
TEST(LineClientTest, SendsWhatTheServerTakesAndReadsWhatItAnswers) {
    FakeHttp http;
    // One body per request, in the order of the calls below, so moving a call means moving its
    // body. The job body has its digest in capitals and carries no name: a name is compared with
    // the job asked for when it is there, but its absence is accepted.
    std::vector<std::string> bodies = {
        JobBody(std::string(R"({"image_sha256":")") + std::string(64, 'A') +
                R"(","image_file":"fw.bin","image_size":14000,"lease_size":32,"serial_first":256,)"
                R"("serial_last":4095,"quantity":3000})"),
        R"({"lease":9,"job":"mouse-1","count":46,"ranges":[[256,300],[302,302]]})",
        R"({"lease":7,"returned":[258],"kept":[257]})",
        R"({"received":2,"stored":1,"flagged":[")" + kId2 + "\"]}",
    };
    size_t n = 0;
    // at() throws when a request comes for which no body is left, so an extra request cannot pass
    // unnoticed.
    http.answer = [&](const http::Request&) { return Answer(200, bodies.at(n++)); };
    LineClient client(http, "https://line.local", std::string(64, 'c'));

    const auto job = client.GetJob("mouse-1");
    ASSERT_TRUE(job.Ok()) << job.status.message;
    // The server's capitals come out in lower case.
    EXPECT_EQ(job.value.imageSha256, std::string(64, 'a'));
    EXPECT_EQ(job.value.leaseSize, 32);
    EXPECT_EQ(job.value.serialFirst, 256);
    EXPECT_EQ(job.value.serialLast, 4095);
    const auto lease = client.TakeLease("mouse-1");
    ASSERT_TRUE(lease.Ok()) << lease.status.message;
    EXPECT_EQ(lease.value.id, 9);
    // Ranges are kept as first and last number, both included, and are not spread out into single
    // numbers.
    EXPECT_EQ(lease.value.ranges, (std::vector<station::SerialRange>{{256, 300}, {302, 302}}));
    const auto back = client.ReturnLease(7, {257, 258});
    ASSERT_TRUE(back.Ok()) << back.status.message;
    EXPECT_EQ(back.value.returned, std::vector<uint16_t>{258});
    EXPECT_EQ(back.value.kept, std::vector<uint16_t>{257});
    // The counterpart of the passed attempt, filling the optional fields. An unset serial is sent
    // as null, not left out, whereas slot and outcome_detail appear only when they are set.
    station::Attempt failed = TestAttempt(kId2);
    failed.serial.reset();
    failed.slot = 3;
    failed.outcomeCode = 14;
    failed.outcomeName = "erase-failed";
    // The quotes inside the text make sure that the detail is escaped in the JSON body.
    failed.outcomeDetail = "erase request: \"Broken pipe\"";
    const auto upload = client.UploadAttempts({TestAttempt(kId1), failed});
    ASSERT_TRUE(upload.Ok()) << upload.status.message;
    EXPECT_EQ(upload.value.stored, 1);
    EXPECT_EQ(upload.value.flagged, std::vector<std::string>{kId2});

    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Bodies are compared as whole text, so the order of keys counts: they go out sorted by name,
    // for example outcome_code, outcome_detail, outcome_name. A new field has to be put in its
    // sorted place here.
    const struct {
        const char* method;
        const char* url;
        std::string body;
    } expected[] = {
        {"GET", "https://line.local/v1/job/mouse-1", ""},
        {"POST", "https://line.local/v1/lease", R"({"job":"mouse-1"})"},
        {"POST", "https://line.local/v1/lease/return", R"({"lease":7,"unused":[257,258]})"},
        {"POST", "https://line.local/v1/attempts",
         R"({"attempts":[{"attempt_id":")" + kId1 +
             R"(","duration_ms":2012,"job":"mouse-1","outcome_code":0,"outcome_name":"passed","program":)"
             R"("RV31K508_MP_Tool","program_version":"1.0.0","serial":257,"timestamp":)"
             R"("2026-12-15T11:02:03.456+01:00"},{"attempt_id":")" +
             kId2 +
             R"(","duration_ms":2012,"job":"mouse-1","outcome_code":14,"outcome_detail":"erase request: \"Broken )"
             R"(pipe\"","outcome_name":"erase-failed","program":"RV31K508_MP_Tool","program_version":"1.0.0",)"
             R"("serial":null,"slot":3,"timestamp":"2026-12-15T11:02:03.456+01:00"}]})"},
    };
    // expected has four entries as well, which the size check above makes sure of before both are
    // indexed together.
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].url, expected[i].url);
        EXPECT_EQ(requests[i].body, expected[i].body);
        // Authorization is the only header the client sets itself, on GET and POST alike, and its
        // value is built from the token given to the constructor.
        ASSERT_EQ(requests[i].headers.size(), 1u);
        EXPECT_EQ(requests[i].headers[0].name, "Authorization");
        EXPECT_EQ(requests[i].headers[0].value, "Bearer " + std::string(64, 'c'));
    }

    // A job name that is none goes nowhere; an empty batch neither.
    EXPECT_EQ(client.GetJob("../admin").status.state, CallState::Refused);
    // The client itself refuses a name that cannot be a job's, with the same Refused state that a
    // 404 gives. The name becomes part of the URL in GetJob, so "../admin" would otherwise lead to
    // a different path.
    EXPECT_EQ(client.TakeLease("").status.state, CallState::Refused);
    // Nothing to upload counts as success, so a caller need not check for an empty batch first.
    EXPECT_TRUE(client.UploadAttempts({}).Ok());
    // Still the four requests from before: the three calls above were settled without the server.
    EXPECT_EQ(http.Requests().size(), 4u);
}

// The image passes only if both digests are there and equal, with upper and lower case treated
// alike. Two empty digests are equal as text and must still fail, since then nothing shows which
// image is loaded or which one the job wants.
TEST(PinnedImageTest, OnlyTheJobsImage) {
    const struct Case {
        const char* name;
        // run is the digest of the image at hand, job the one the job pins; either may be empty.
        std::string run, job;
        bool passes;
    } cases[] = {
        {"the same", kSha, kSha, true},
        {"the same in capitals", std::string(63, 'A').append(1, 'B'), kSha, true},
        {"another image", std::string(64, 'f'), kSha, false},
        {"no image read", "", kSha, false},
        {"no digest pinned", kSha, "", false},
        {"neither", "", "", false},
    };
    for (const Case& c : cases) {
        // The first field is the same in each case, so the verdict can change only with the
        // digests.
        const auto failure = station::CheckPinnedImage({"cbf43926", c.run}, c.job);
        // An empty result means the image passed; a failure carries the code and the detail
        // checked below.
        EXPECT_EQ(!failure, c.passes) << c.name;
        if (failure) {
            // A missing digest on either side is reported with the same WrongImage code as a
            // digest that differs.
            EXPECT_EQ(failure->code, records::ResultCode::WrongImage) << c.name;
            EXPECT_NE(failure->detail.find("is not the job's"), std::string::npos) << c.name;
        }
    }
}

}  // namespace
