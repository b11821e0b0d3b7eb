// The line server's API against a real PostgreSQL: leases, returns,
// attempts, heartbeats, and requests that must change nothing.
#include "line/http_server.h"
#include "line/serials.h"
#include "tests/line/line_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace linetest {
namespace {

using nlohmann::json;

// Expands a lease's ranges into single serials, in the order the reply gives them. Both ends of a
// range are included: [[4658,4659],[4661,4662]] yields 4658, 4659, 4661 and 4662. at() throws when
// the reply has no ranges, so an error reply is not mistaken for an empty block.
std::vector<int64_t> Numbers(const json& lease) {
    std::vector<int64_t> numbers;
    for (const auto& range : lease.at("ranges"))
        for (int64_t s = range.at(0).get<int64_t>(); s <= range.at(1).get<int64_t>(); ++s) numbers.push_back(s);
    return numbers;
}

// The serials from first to last that may be handed out, ascending, both ends included. It asks
// line::IsAssignableSerial, so expectations built on it follow that rule;
// ABlockWithAReservedNumberListsItsRanges checks a reserved number against literal values instead.
std::vector<int64_t> AssignableIn(int64_t first, int64_t last) {
    std::vector<int64_t> all;
    for (int64_t s = first; s <= last; ++s)
        if (line::IsAssignableSerial(s)) all.push_back(s);
    return all;
}

class LineApiTest : public LineTest {};

// 32 clients on two servers lease from two jobs until both run out: no
// number goes out twice, none is reserved, the range and the cap hold.
TEST_F(LineApiTest, ConcurrentLeasesNeverOverlapSkipReservedAndStopAtTheCap) {
    StartServer();                                  // a second server on the same database
    CreateJob("wide", 0x1200, 0x13FF, 0x10000, 5);  // holds 0x1234
    CreateJob("capped", 0xAA00, 0xAAFF, 100, 7);    // holds 0xAA55; 100 numbers at most
    std::vector<std::string> tokens;
    tokens.reserve(4);
    // Four stations for 32 clients, so eight clients share each token and lease under the same
    // station at once.
    for (int s = 0; s < 4; ++s) tokens.push_back(AddStation("station-" + std::to_string(s)));

    // Guards handed and problems while the clients run; after the joins the main thread reads them
    // without it.
    std::mutex mutex;
    std::map<std::string, std::vector<int64_t>> handed;
    std::vector<std::string> problems;
    std::vector<std::thread> clients;
    clients.reserve(32);
    for (int c = 0; c < 32; ++c) {
        clients.emplace_back([&, c] {
            for (const std::string job : {"wide", "capped"}) {
                for (;;) {
                    // The request is made before the lock is taken, so leases from different
                    // clients really overlap. c % 4 picks the station and c % 2 the server: client
                    // 5 leases as station-1 from the second one.
                    const auto r = Post("/v1/lease", {{"job", job}}, tokens[c % 4], c % 2);
                    std::lock_guard<std::mutex> lock(mutex);
                    // 409 is the expected end: the job has no number left, and the client goes on
                    // to the next job. Any other failure is noted and leaves the loop too, so a
                    // failing server cannot keep it spinning.
                    if (r.status == 409) break;
                    if (r.status != 200) {
                        problems.push_back(std::to_string(r.status) + " " + r.body);
                        break;
                    }
                    const auto numbers = Numbers(r.Json());
                    // A block may be shorter than the lease size when a job runs out: 14 full
                    // blocks of 7 use 98 of the 100 capped numbers and leave a block of 2. An
                    // empty block with status 200 is a problem, since a job with nothing left must
                    // say 409.
                    if (numbers.empty() || numbers.size() > (job == "wide" ? 5u : 7u))
                        problems.push_back("block of " + std::to_string(numbers.size()));
                    if (r.Json().at("count") != numbers.size()) problems.push_back("count differs: " + r.body);
                    handed[job].insert(handed[job].end(), numbers.begin(), numbers.end());
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(problems, std::vector<std::string>{});

    auto wide = handed["wide"];
    // Blocks from the clients arrive in any order, hence the sort. Comparing the whole vectors
    // then shows a gap, a duplicate and a stray number alike.
    std::sort(wide.begin(), wide.end());
    EXPECT_EQ(wide, AssignableIn(0x1200, 0x13FF));  // each once, 0x1234 never
    auto capped = handed["capped"];
    std::sort(capped.begin(), capped.end());
    auto lowest = AssignableIn(0xAA00, 0xAAFF);
    // The cap counts numbers handed out, not positions in the range, so a reserved number that is
    // passed over does not use up one of the 100.
    lowest.resize(100);
    EXPECT_EQ(capped, lowest);  // the first 100, 0xAA55 passed over
    // One row for each number a client received: none was recorded as leased without reaching a
    // client.
    EXPECT_EQ(Count("lease_serials"), static_cast<int64_t>(wide.size() + capped.size()));
}

// The lease size counts numbers, not the width of the block. Four serials from 0x1232 reach up to
// 0x1236 because 0x1234 is reserved, and that gap splits the block into two ranges while count
// stays 4.
TEST_F(LineApiTest, ABlockWithAReservedNumberListsItsRanges) {
    CreateJob("j", 0x1232, 0x1240, 100, 4);
    const std::string token = AddStation("s");
    const auto r = Post("/v1/lease", {{"job", "j"}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json().at("ranges"), json::parse("[[4658,4659],[4661,4662]]"));  // 0x1232-0x1233, 0x1235-0x1236
    EXPECT_EQ(r.Json().at("count"), 4);
}

// The unused rest of a block goes back once, only by its own station, and
// never a number an attempt reported as written; it goes out again first.
TEST_F(LineApiTest, ReturnedNumbersComeBackOnlyOnce) {
    CreateJob("j", 0x0100, 0x01FF, 1000, 8);
    const std::string a = AddStation("a"), b = AddStation("b");
    const auto lease = Post("/v1/lease", {{"job", "j"}}, a).Json();
    // Pins the first block to the bottom of the range; the numbers used in the rest of the test
    // depend on it.
    ASSERT_EQ(Numbers(lease), (std::vector<int64_t>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}));
    const int64_t id = lease.at("lease");
    // 0x103 passed, 0x104 failed after its number was written: both used.
    ASSERT_EQ(Post("/v1/attempts",
                   {{"attempts",
                     {AttemptJson(TestUuid(1), "j", 0x103), AttemptJson(TestUuid(2), "j", 0x104, 15, "write-failed")}}},
                   a)
                  .status,
              200);

    const std::string before = Snapshot();
    // 0x105 and 0x106 are unused numbers of this lease, so the station is the only thing wrong
    // here. b gets the same 404 as for a lease that does not exist.
    const auto foreign = Post("/v1/lease/return", {{"lease", id}, {"unused", {0x105, 0x106}}}, b);
    EXPECT_EQ(foreign.status, 404) << foreign.body;
    EXPECT_EQ(Snapshot(), before);

    // A mixed list is not refused as a whole; each number is judged by itself. 0x103 and 0x104 are
    // used and 0x108 lies past the block's last number 0x107, which leaves 0x105 to 0x107 to go
    // back.
    const json unused = {0x103, 0x104, 0x105, 0x106, 0x107, 0x108};  // 0x108 is not in the block
    auto back = Post("/v1/lease/return", {{"lease", id}, {"unused", unused}}, a);
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.Json().at("returned"), json({0x105, 0x106, 0x107}));
    EXPECT_EQ(back.Json().at("kept"), json({0x103, 0x104, 0x108}));
    // A station that lost the reply may repeat its return. Nothing is given back a second time, so
    // returned_serials stays at three rows.
    back = Post("/v1/lease/return", {{"lease", id}, {"unused", unused}}, a);  // sent again
    EXPECT_EQ(back.Json().at("returned"), json::array());
    EXPECT_EQ(Count("returned_serials"), 3);

    // The returned numbers first, then fresh ones; none of them again after.
    const auto next = Post("/v1/lease", {{"job", "j"}}, b).Json();
    // Three returned numbers and five fresh ones fill the block of 8 and are reported as one
    // unbroken range: 261 is 0x105 and 268 is 0x10C. Station b receives numbers that a gave back,
    // so they are not tied to the station that had them first.
    EXPECT_EQ(next.at("ranges"), json::parse("[[261,268]]"));  // 0x105..0x10C
    EXPECT_EQ(Numbers(next), (std::vector<int64_t>{0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C}));
    EXPECT_EQ(Numbers(Post("/v1/lease", {{"job", "j"}}, b).Json()).front(), 0x10D);
    EXPECT_EQ(Count("returned_serials"), 0);
    // Five numbers of the first block are still out, and the two later blocks add 8 each, 21 in
    // all. The three returned numbers count once, under the lease that took them afterwards.
    EXPECT_EQ(Count("lease_serials", "returned_at IS NULL"), 8 - 3 + 8 + 8);
}

// PostgreSQL stopped at once and started again under a running server: the
// server says 503 while it cannot reach it, never something else, and serves
// again after; what it committed before is there.
TEST_F(LineApiTest, APostgresRestartUnderTheServerLosesNothingItCommitted) {
    // The test cluster commits asynchronously; the line's database does not.
    Admin().Exec(("ALTER DATABASE " + dbName_ + " SET synchronous_commit = on").c_str());
    // PostgreSQL applies a database's SET only to sessions opened later, so the server has to drop
    // its open connections. With asynchronous commit an immediate stop could lose the newest lease
    // although the client already had its reply.
    StopServer();
    RestartServer();  // its connections take the setting
    CreateJob("j", 0x0100, 0x01FF, 1000, 8);
    const std::string token = AddStation("s");
    const auto before = Post("/v1/lease", {{"job", "j"}}, token);
    ASSERT_EQ(before.status, 200) << before.body;

    RestartDatabase();
    HttpResult after;
    // Waits up to 100 times 50 ms, about five seconds plus the requests themselves, for the
    // database to come back. Only 503 is tried again; any other status leaves the loop and is
    // judged by the assert below, so a 500 during the outage fails the test.
    for (int i = 0; i < 100; ++i) {
        after = Post("/v1/lease", {{"job", "j"}}, token);
        if (after.status != 503) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(after.status, 200) << after.body;
    // The lease before the stop took 0x100 to 0x107, so this one must start at 0x108. Had that
    // commit been lost, 0x100 would go out again.
    EXPECT_EQ(Numbers(after.Json()).front(), Numbers(before.Json()).back() + 1);
    // Two blocks of 8. More rows would mean that a request answered with 503 had taken numbers all
    // the same.
    EXPECT_EQ(Count("lease_serials"), 16);
}

// An attempt's UUID makes an upload repeatable: received counts what was sent, stored only the
// attempts that were new. The batch holds four entries with TestUuid(1) twice, so three are
// stored, and the whole batch sent again stores none.
TEST_F(LineApiTest, AnUploadSentAgainIsStoredOnce) {
    CreateJob("j", 0x0100, 0x01FF, 1000, 8);
    const std::string token = AddStation("s");
    const json batch = {
        {"attempts",
         {AttemptJson(TestUuid(1), "j", 0x100), AttemptJson(TestUuid(2), "j", 0x101, 14, "erase-failed"),
          AttemptJson(TestUuid(3), "j", std::nullopt, 11, "no-times-left"),
          AttemptJson(TestUuid(1), "j", 0x100)}}};  // the same attempt twice in one batch
    auto r = Post("/v1/attempts", batch, token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json().at("received"), 4);
    EXPECT_EQ(r.Json().at("stored"), 3);
    const std::string before = Snapshot();
    r = Post("/v1/attempts", batch, token);
    EXPECT_EQ(r.Json().at("stored"), 0);
    EXPECT_EQ(Snapshot(), before);

    // Eight clients send one new batch at once: each attempt lands once.
    json concurrent = {{"attempts", json::array()}};
    // UUIDs 10 to 14 have not been sent before in this test; their serials run from 0x11A to
    // 0x11E.
    for (int i = 10; i < 15; ++i) concurrent["attempts"].push_back(AttemptJson(TestUuid(i), "j", 0x110 + i));
    std::atomic<int> stored{0};
    std::vector<std::thread> clients;
    clients.reserve(8);
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] { stored += Post("/v1/attempts", concurrent, token).Json().value("stored", 0); });
    for (auto& t : clients) t.join();
    // The replies must add up to 5, whichever client stored each attempt. Two clients claiming the
    // same one would push the sum above 5, and a reply without a stored field adds 0 and leaves it
    // short.
    EXPECT_EQ(stored, 5);
    // The three attempts of the first batch and these five.
    EXPECT_EQ(Count("attempts"), 8);

    // What was stored is what was sent, the station taken from its token.
    auto row = Admin().Exec(
        "SELECT s.name, a.serial, a.outcome_code, a.outcome_name, a.outcome_step, a.outcome_detail, a.slot,"
        " a.duration_ms, a.logged_at = '2026-12-15T10:02:03.456Z'::timestamptz FROM attempts a"
        " JOIN stations s ON s.id = a.station_id WHERE a.attempt_id = $1",
        {line::db::Text(TestUuid(2))});
    ASSERT_EQ(row.Rows(), 1);
    EXPECT_EQ(row.Get(0, 0), "s");
    EXPECT_EQ(row.GetInt(0, 1), 0x101);
    EXPECT_EQ(row.GetInt(0, 2), 14);
    EXPECT_EQ(row.Get(0, 3), "erase-failed");
    EXPECT_EQ(row.Get(0, 4), "erase");
    EXPECT_EQ(row.Get(0, 5), "erase request: ioctl HIDIOCSFEATURE: Broken pipe");
    EXPECT_EQ(row.GetInt(0, 6), 3);
    EXPECT_EQ(row.GetInt(0, 7), 2012);
    // PostgreSQL compared the two instants itself, so the session's time zone and date format play
    // no part. Equality also needs the milliseconds to have been kept.
    EXPECT_TRUE(row.GetBool(0, 8));
    // TestUuid(3) was made with std::nullopt for its serial. That must be stored as SQL NULL, not
    // as a number such as 0, which would read like a real serial.
    EXPECT_TRUE(Admin()
                    .Exec("SELECT serial IS NULL FROM attempts WHERE attempt_id = $1", {line::db::Text(TestUuid(3))})
                    .GetBool(0, 0));
}

// A second passed device with a number that passed before in the job is
// stored and flagged with the first pass; fails and other jobs are not.
TEST_F(LineApiTest, ASecondPassOfASerialNumberIsFlaggedNotDropped) {
    // Both jobs span the same range, so 0x200 passing in k shows that passes are compared within
    // one job. 0x200 lies outside both ranges and was never leased here: an upload is stored
    // whether or not its number was handed out.
    CreateJob("j", 0x0100, 0x01FF, 1000, 8);
    CreateJob("k", 0x0100, 0x01FF, 1000, 8);
    const std::string a = AddStation("a"), b = AddStation("b");
    auto r =
        Post("/v1/attempts",
             {{"attempts",
               {AttemptJson(TestUuid(9), "j", 0x200), AttemptJson(TestUuid(1), "j", 0x200),  // same batch: 9 is first
                AttemptJson(TestUuid(2), "j", 0x200, 16, "read-back-failed"), AttemptJson(TestUuid(3), "k", 0x200),
                AttemptJson(TestUuid(4), "j", 0x201)}}},
             a);
    ASSERT_EQ(r.status, 200) << r.body;
    // The first pass is the one earlier in the batch, not the one with the lower UUID: 9 comes
    // before 1, so 1 is flagged. UUID 2 is a fail, 3 belongs to job k and 4 has another serial, so
    // none of these is.
    EXPECT_EQ(r.Json().at("flagged"), json({TestUuid(1)}));
    // The repeat comes from another station this time; the check goes by job and serial, whoever
    // sends it.
    r = Post("/v1/attempts", {{"attempts", {AttemptJson(TestUuid(5), "j", 0x200)}}}, b);
    EXPECT_EQ(r.Json().at("flagged"), json({TestUuid(5)}));
    EXPECT_EQ(Count("attempts"), 6);
    // Ordered by attempt_id, 1 comes before 5. Both rows must name 9: a later repeat points at the
    // first pass, not at the repeat before it.
    auto flagged =
        Admin().Exec("SELECT attempt_id, duplicate_of FROM attempts WHERE duplicate_of IS NOT NULL ORDER BY 1");
    ASSERT_EQ(flagged.Rows(), 2);
    EXPECT_EQ(flagged.Get(0, 0), TestUuid(1));
    EXPECT_EQ(flagged.Get(0, 1), TestUuid(9));
    EXPECT_EQ(flagged.Get(1, 0), TestUuid(5));
    EXPECT_EQ(flagged.Get(1, 1), TestUuid(9));

    // Passes of one number sent at the same moment: exactly one is first.
    std::vector<std::thread> clients;
    clients.reserve(8);
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            // Each client uses its own UUID, so these are eight different attempts and not one
            // upload repeated. Both stations take part.
            Post("/v1/attempts", {{"attempts", {AttemptJson(TestUuid(100 + c), "j", 0x300)}}}, c % 2 ? a : b);
        });
    for (auto& t : clients) t.join();
    // 768 is 0x300. All eight rows are kept and exactly one has no duplicate_of; two passes stored
    // without seeing each other would both lack it and make the next count 2 or more.
    EXPECT_EQ(Count("attempts", "serial = 768"), 8);
    EXPECT_EQ(Count("attempts", "serial = 768 AND duplicate_of IS NULL"), 1);
}

// A new heartbeat replaces the station's earlier one instead of adding a row. Three posts from two
// stations leave two rows, and the row of a shows 121 passes and 16 numbers left from its second
// post, untouched by the older values that b sends last.
TEST_F(LineApiTest, TheLatestHeartbeatOfEachStationIsKept) {
    const std::string a = AddStation("a"), b = AddStation("b");
    json beat = {{"job", "j"},
                 {"slots_busy", 4},
                 {"passes", 120},
                 {"fails", 3},
                 {"numbers_left", 17},
                 {"image_sha256", std::string(64, 'b')},
                 {"program_version", "1.0.0"}};
    ASSERT_EQ(Post("/v1/heartbeat", beat, a).status, 200);
    beat["passes"] = 121;
    beat["numbers_left"] = 16;
    ASSERT_EQ(Post("/v1/heartbeat", beat, a).status, 200);
    ASSERT_EQ(Post("/v1/heartbeat", beat, b).status, 200);
    EXPECT_EQ(Count("heartbeats"), 2);
    auto row = Admin().Exec(
        "SELECT h.passes, h.numbers_left, h.slots_busy, h.image_sha256, h.received_at > now() - interval '1 minute'"
        " FROM heartbeats h JOIN stations s ON s.id = h.station_id WHERE s.name = 'a'");
    EXPECT_EQ(row.GetInt(0, 0), 121);
    EXPECT_EQ(row.GetInt(0, 1), 16);
    EXPECT_EQ(row.GetInt(0, 2), 4);
    EXPECT_EQ(row.Get(0, 3), std::string(64, 'b'));
    // The beat carries no time of its own, so received_at is filled in on arrival. The query
    // compares it with now() on the database's clock, which keeps the test machine's clock out of
    // it.
    EXPECT_TRUE(row.GetBool(0, 4));
}

// The reply names the image by its SHA-256: the job is created with the bytes "abc", and the long
// hex string below is their digest.
TEST_F(LineApiTest, AJobTellsItsPinnedImageAndLeaseSize) {
    CreateJob("j", 0x0100, 0x01FF, 1000, 16, "abc");
    const std::string token = AddStation("s");
    const auto r = Get("/v1/job/j", token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json().at("image_sha256"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(r.Json().at("lease_size"), 16);
    // An unknown job is 404 both when read and when leased from. An attempt that names one gets
    // 400 instead, as the malformed-body test shows.
    EXPECT_EQ(Get("/v1/job/nope", token).status, 404);
    EXPECT_EQ(Post("/v1/lease", {{"job", "nope"}}, token).status, 404);
}

// Every request but GET /health needs a station's token: without one,
// nothing is answered and nothing written.
TEST_F(LineApiTest, WrongOrMissingTokensChangeNothing) {
    CreateJob("j", 0x0100, 0x01FF, 1000, 8);
    const std::string token = AddStation("s");
    std::string other = AddStation("other");
    // Gives the return call below a real lease that contains 0x107, so that it succeeds once the
    // token is right.
    const auto lease = Post("/v1/lease", {{"job", "j"}}, token).Json();
    const json beat = {{"slots_busy", 1},   {"passes", 1},        {"fails", 0},
                       {"numbers_left", 3}, {"image_sha256", ""}, {"program_version", "1"}};
    struct Call {
        const char* method;
        const char* path;
        json body;
    };
    // Each call would be in order with a valid token, apart from the last, whose path does not
    // exist. That one must also be 401 without a token and 404 only with it, so a caller without a
    // token cannot tell which paths exist.
    const std::vector<Call> calls = {
        {"GET", "/v1/job/j", {}},
        {"POST", "/v1/lease", {{"job", "j"}}},
        {"POST", "/v1/lease/return", {{"lease", lease.at("lease")}, {"unused", {0x107}}}},
        {"POST", "/v1/attempts", {{"attempts", {AttemptJson(TestUuid(1), "j", 0x100)}}}},
        {"POST", "/v1/heartbeat", beat},
        {"POST", "/v1/nothing-here", {}},
    };
    std::string flipped = token;
    // '0' becomes '1' and anything else becomes '0', so the token surely differs in one place
    // while its length stays the same.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of a valid token: cut to 63 characters, one character longer, in upper case,
    // under another scheme or header, or without a scheme. A prefix match, a comparison that
    // ignores case or a check that skips the scheme would let one of them through.
    const std::vector<std::vector<std::string>> headers = {
        {},
        {"Authorization: Bearer"},
        {"Authorization: Bearer " + flipped},
        {"Authorization: Bearer " + upper},
        {"Authorization: Bearer " + token.substr(0, 63)},
        {"Authorization: Bearer " + token + "0"},
        {"Authorization: Basic " + token},
        {"Authorization: " + token},
        {"X-Token: " + token},
    };
    // Taken after the setup lease, and compared once after all 54 refused requests, six calls with
    // nine sets of headers each. The calls with the right token come after that comparison because
    // they do write.
    const std::string before = Snapshot();
    for (const auto& call : calls) {
        for (const auto& h : headers) {
            // A json made from empty braces is null; such calls send an empty body, not the text
            // "null".
            const auto r = HttpCall(Port(), call.method, call.path, call.body.is_null() ? "" : call.body.dump(), h);
            EXPECT_EQ(r.status, 401) << call.path << " with " << (h.empty() ? "nothing" : h[0]);
        }
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(HttpCall(Port(), "GET", "/health").status, 200);
    // The same calls with the token go through: the bodies were fine.
    for (const auto& call : calls) {
        const auto r =
            HttpCall(Port(), call.method, call.path, call.body.is_null() ? "" : call.body.dump(), {Bearer(token)});
        EXPECT_EQ(r.status, std::string(call.path) == "/v1/nothing-here" ? 404 : 200) << call.path << ": " << r.body;
    }
}

// A body that is not what the call takes, or too large, is refused whole.
TEST_F(LineApiTest, MalformedOrHugeBodiesChangeNothing) {
    CreateJob("j", 0x0100, 0x01FF, 1000, 8);
    const std::string token = AddStation("s");
    // A real lease id for the return cases, so that they are refused for their own fault and not
    // because the lease is unknown.
    const int64_t lease = Post("/v1/lease", {{"job", "j"}}, token).Json().at("lease");
    // Makes an attempt that is right except for one field. A null value removes the key, any other
    // value replaces it, so a case cannot send an explicit null this way.
    auto attempt = [](const char* key, const json& value) {
        json a = AttemptJson(TestUuid(7), "j", 0x105);
        if (value.is_null())
            a.erase(key);
        else
            a[key] = value;
        return a;
    };
    // The bad attempt sits second of three. A server that stored attempts one by one would leave
    // TestUuid(1) behind, and the snapshot would differ.
    auto batch = [&](json bad) {
        // Good attempts around the bad one: none of them may be stored.
        return json{{"attempts", {AttemptJson(TestUuid(1), "j", 0x100), bad, AttemptJson(TestUuid(2), "j", 0x101)}}}
            .dump();
    };
    json beat = {{"slots_busy", 1},   {"passes", 1},        {"fails", 0},
                 {"numbers_left", 3}, {"image_sha256", ""}, {"program_version", "1"}};
    // Works on a copy of beat, so each heartbeat case is wrong in one field only.
    auto heartbeat = [&](const char* key, const json& value) {
        json b = beat;
        b[key] = value;
        return b.dump();
    };
    struct Case {
        const char* path;
        std::string body;
        int status;
    };
    // 257 is 0x101, a number of the lease above, so the return cases using it fail for another
    // reason: a quoted lease id or a list that is no list gives 400, a well-formed id that does
    // not exist 404. The detail "a\0b" is built with its length because a plain literal would end
    // at the zero byte, which PostgreSQL text cannot hold. In the last case the padding alone
    // fills kMaxBodyBytes, so the JSON around it takes the body over the limit.
    const std::vector<Case> cases = {
        {"/v1/lease", "", 400},
        {"/v1/lease", "not json", 400},
        {"/v1/lease", "[\"j\"]", 400},
        {"/v1/lease", "{}", 400},
        {"/v1/lease", R"({"job": 5})", 400},
        {"/v1/lease", R"({"job": "a b"})", 400},
        {"/v1/lease", R"({"job": "j"} trailing)", 400},
        {"/v1/lease/return", R"({"lease": ")" + std::to_string(lease) + R"(", "unused": [257]})", 400},
        {"/v1/lease/return", R"({"lease": )" + std::to_string(lease) + R"(, "unused": [70000]})", 400},
        {"/v1/lease/return", R"({"lease": )" + std::to_string(lease) + R"(, "unused": [1.5]})", 400},
        {"/v1/lease/return", R"({"lease": )" + std::to_string(lease) + R"(, "unused": 257})", 400},
        {"/v1/lease/return", R"({"lease": 999999, "unused": [257]})", 404},
        {"/v1/attempts", R"({"attempts": {}})", 400},
        {"/v1/attempts", batch(attempt("attempt_id", "not-a-uuid")), 400},
        {"/v1/attempts", batch(attempt("attempt_id", nullptr)), 400},
        {"/v1/attempts", batch(attempt("job", "nope")), 400},
        {"/v1/attempts", batch(attempt("timestamp", "yesterday")), 400},
        {"/v1/attempts", batch(attempt("timestamp", "2026-13-45T99:99:99Z")), 400},
        {"/v1/attempts", batch(attempt("serial", -1)), 400},
        {"/v1/attempts", batch(attempt("serial", "0105")), 400},
        {"/v1/attempts", batch(attempt("slot", "3")), 400},
        {"/v1/attempts", batch(attempt("duration_ms", 1.5)), 400},
        {"/v1/attempts", batch(attempt("outcome_name", "erase-failed")), 400},  // code 0 is passed
        {"/v1/attempts", batch(attempt("outcome_code", nullptr)), 400},
        {"/v1/attempts", batch(attempt("outcome_detail", std::string("a\0b", 3))), 400},
        {"/v1/attempts", batch(attempt("image_sha256", "xyz")), 400},
        {"/v1/attempts", batch(attempt("host", std::string(5000, 'h'))), 400},
        {"/v1/attempts", batch("an attempt"), 400},
        {"/v1/heartbeat", heartbeat("passes", -1), 400},
        {"/v1/heartbeat", heartbeat("slots_busy", "4"), 400},
        {"/v1/heartbeat", heartbeat("image_sha256", "abc"), 400},
        {"/v1/heartbeat", R"({"passes": 1})", 400},
        {"/v1/lease", R"({"job": "j", "pad": ")" + std::string(line::kMaxBodyBytes, ' ') + "\"}", 413},
    };
    const std::string before = Snapshot();
    for (const auto& c : cases) {
        const auto r = HttpCall(Port(), "POST", c.path, c.body, {Bearer(token)});
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 200) << " -> " << r.body;
        // Compared after each case, not once at the end, so that a change is reported with the
        // body that caused it. The text is cut to 200 characters because one body is larger than
        // the limit.
        EXPECT_EQ(Snapshot(), before) << c.path << " " << c.body.substr(0, 200);
    }

    // Too large whatever way it comes: announced and never sent, or chunked
    // without a length.
    const std::string announced =
        "POST /v1/lease HTTP/1.1\r\nHost: x\r\n" + Bearer(token) + "\r\nContent-Length: 70000\r\n\r\n";
    // None of the 70000 announced bytes follow, so the refusal must come from Content-Length
    // alone; a server that waited for the body would keep HttpRaw waiting as well. HttpRaw reads
    // to the end of the stream, so the server also has to close the connection itself.
    EXPECT_EQ(HttpRaw(Port(), announced).status, 413);
    const std::string big = R"({"job": "j", "pad": ")" + std::string(70000, ' ') + "\"}";
    // With chunks there is no total to check beforehand, so the limit has to be applied to what
    // arrives. HttpCall sends pieces of 4096 bytes, each small enough by itself.
    EXPECT_EQ(HttpCall(Port(), "POST", "/v1/lease", big, {Bearer(token)}, true).status, 413);
    EXPECT_EQ(Snapshot(), before);

    // At the limit it is taken.
    std::string full = R"({"job": "j"})";
    // JSON allows trailing spaces, so this is still the same lease request, now exactly
    // kMaxBodyBytes long. It goes out chunked, which adds size lines and CRLFs: a 200 shows that
    // the limit is inclusive and counts the body without that framing.
    full += std::string(line::kMaxBodyBytes - full.size(), ' ');
    EXPECT_EQ(HttpCall(Port(), "POST", "/v1/lease", full, {Bearer(token)}, true).status, 200);
}

}  // namespace
}  // namespace linetest
