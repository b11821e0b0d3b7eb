// Stations' serial numbers against the real line server and PostgreSQL:
// 32 stations take numbers at once, each through its own ledger, and give
// the rest back.
#include "station/serials/serial_blocks.h"

#include "tests/line/line_fixture.h"
#include "tests/station/serials/fake_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using nlohmann::json;

// POST /v1/lease and /v1/lease/return over the tests' HTTP client.
class HttpLeaser : public station::BlockLeaser {
public:
    // Each station gets its own instance with its own token, so the server sees 32 separate
    // callers rather than one shared one.
    HttpLeaser(uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

    station::LeaseAnswer Lease(const std::string& job) override {
        const auto reply = Post("/v1/lease", json{{"job", job}});
        station::LeaseAnswer answer;
        // Kind and message are set before the early return below, so a refusal or an outage still
        // reaches the test's failure text with its status and body.
        answer.kind = KindOf<station::LeaseAnswer::Kind>(reply.status);
        answer.message = std::to_string(reply.status) + ": " + reply.body;
        // The body is parsed only for a grant. The at() calls throw on a missing field, which an
        // error reply would run into.
        if (answer.kind != station::LeaseAnswer::Kind::Granted) return answer;
        const json body = reply.Json();
        answer.lease = body.at("lease").get<int64_t>();
        answer.job = body.at("job").get<std::string>();
        for (const auto& r : body.at("ranges"))
            answer.ranges.push_back({r.at(0).get<int64_t>(), r.at(1).get<int64_t>()});
        return answer;
    }

    station::ReturnAnswer Return(int64_t lease, const std::vector<uint16_t>& unused) override {
        const auto reply = Post("/v1/lease/return", json{{"lease", lease}, {"unused", unused}});
        station::ReturnAnswer answer;
        answer.kind = KindOf<station::ReturnAnswer::Kind>(reply.status);
        answer.message = std::to_string(reply.status) + ": " + reply.body;
        if (answer.kind != station::ReturnAnswer::Kind::Answered) return answer;
        const json body = reply.Json();
        answer.returned = body.at("returned").get<std::vector<int64_t>>();
        answer.kept = body.at("kept").get<std::vector<int64_t>>();
        return answer;
    }

private:
    // Turns an HTTP status into either answer's Kind. Kind(0) relies on success being the first
    // enumerator in both enums. A 409 means UsedUp only for a lease; for a return it falls through
    // to Refused with the other 4xx. Anything else, such as 500, counts as Unreachable.
    template <class Kind>
    static Kind KindOf(int status) {
        if (status == 200) return Kind(0);  // Granted / Answered
        if constexpr (std::is_same_v<Kind, station::LeaseAnswer::Kind>)
            if (status == 409) return Kind::UsedUp;
        if (status >= 400 && status < 500) return Kind::Refused;
        return Kind::Unreachable;
    }
    linetest::HttpResult Post(const std::string& path, const json& body) {
        return linetest::HttpCall(port_, "POST", path, body.dump(),
                                  {linetest::Bearer(token_), "Content-Type: application/json"});
    }
    uint16_t port_;
    std::string token_;
};

class StationSerialsOnLine : public linetest::LineTest {};

TEST_F(StationSerialsOnLine, ThirtyTwoStationsNeverShareANumber) {
    constexpr int kStations = 32, kRuns = 24;
    // The range holds 0xE00 = 3584 numbers and the test takes 32 * 24 = 768, so the job cannot run
    // out. Counted up from 0x1200, 768 numbers reach 0x14FF, well past 0x1234.
    CreateJob("mouse", 0x1200, 0x1FFF, 5000, 8);  // 0x1234 on the way
    std::vector<std::string> tokens;
    tokens.reserve(kStations);
    // All tokens exist before the first thread starts; the threads then only read the vector, so
    // it needs no lock.
    for (int i = 0; i < kStations; ++i) tokens.push_back(AddStation("bench-" + std::to_string(i)));
    serials_test::TempFolder folder;

    std::mutex mutex;
    // A multiset keeps a number that was handed out twice, so the comparison with a plain set
    // below can find it.
    std::multiset<uint16_t> taken;
    std::vector<std::thread> stations;
    stations.reserve(kStations);
    for (int i = 0; i < kStations; ++i)
        stations.emplace_back([&, i] {
            station::SerialBlocksOptions options;
            // One folder per station: a ledger file that is already open is refused to a second
            // opener.
            options.ledgerPath = station::LedgerFileIn(folder / ("bench-" + std::to_string(i)));
            options.job = "mouse";
            options.leaser = std::make_shared<HttpLeaser>(Port(), tokens[static_cast<size_t>(i)]);
            options.takeWait = std::chrono::seconds(30);
            std::string error;
            auto blocks = station::SerialBlocks::Open(std::move(options), error);
            // A failed ASSERT here leaves only this thread's lambda. The other stations carry on,
            // and the missing numbers show up in the size check after the join.
            ASSERT_TRUE(blocks) << error;
            for (int run = 0; run < kRuns; ++run) {
                const auto result = blocks->Take();
                ASSERT_TRUE(result.serial) << result.message;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    taken.insert(*result.serial);
                }
                EXPECT_TRUE(blocks->Used(*result.serial));
            }
            const auto report = blocks->Close();
            EXPECT_EQ(report.pending, 0u) << report.message;
            EXPECT_EQ(report.kept, 0u);
        });
    // After the joins no thread touches the multiset any more, so it is read below without the
    // mutex.
    for (auto& t : stations) t.join();

    ASSERT_EQ(taken.size(), size_t{kStations * kRuns});
    EXPECT_EQ(std::set<uint16_t>(taken.begin(), taken.end()).size(), taken.size()) << "a number went out twice";
    EXPECT_FALSE(taken.count(0x1234));
    // What the line counts as out is what the stations took; the rest went back.
    const auto held = Admin().Exec("SELECT serial FROM lease_serials WHERE returned_at IS NULL ORDER BY serial");
    std::vector<int64_t> out;
    out.reserve(static_cast<size_t>(held.Rows()));
    for (int row = 0; row < held.Rows(); ++row) out.push_back(held.GetInt(row, 0));
    // The multiset iterates in ascending order, matching the query's ORDER BY. A number given back
    // but still counted as out, or one taken but counted as returned, makes the lists differ.
    EXPECT_EQ(out, std::vector<int64_t>(taken.begin(), taken.end()));
}

}  // namespace
