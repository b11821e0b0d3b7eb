// The station's link on a fake line server: what its heartbeat says, the
// job's image it remembers for a start while the server is away, the
// journal's lines it stamps and sends, and what its close does with the
// numbers, the server there or not.
#include "station/link/station_link.h"

#include "platform/records/production_log.h"
#include "tests/station/serials/fake_line.h"
#include "tests/station/station_fakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using records::ResultCode;

const std::string kImageSha(64, 'c');

class ForwardHttp : public http::Client {
public:
    explicit ForwardHttp(http::Client& to) : to_(to) {}
    http::Response Send(const http::Request& request) override { return to_.Send(request); }

private:
    http::Client& to_;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct StationLinkTest : ::testing::Test {
    serials_test::FakeLine line;
    stationtest::FakeHttp http;
    serials_test::TempFolder folder;
    std::shared_ptr<stationtest::StepWaiter> beats = std::make_shared<stationtest::StepWaiter>();
    std::atomic<bool> serverDown{false};
    std::unique_ptr<records::ProductionLog> journal;

    void SetUp() override {
        line.AddJob("mouse", 0x100, 0x1FF, 8);
        journal = std::make_unique<records::ProductionLog>("RV31K508_MP_Tool", folder / "logs" + "/");
        http.answer = [this](const http::Request& r) -> http::Response {
            if (serverDown) return {0, {}, "connect: Connection refused"};
            if (EndsWith(r.url, "/v1/job/mouse"))
                return stationtest::Answer(
                    200, R"({"image_sha256":")" + kImageSha +
                             R"(","image_file":"fw.bin","image_size":5,"lease_size":8,"serial_first":256,)"
                             R"("serial_last":511,"quantity":256})");
            if (EndsWith(r.url, "/v1/attempts")) {
                const size_t n = json::parse(r.body).at("attempts").size();
                return stationtest::Answer(200,
                                           json{{"received", n}, {"stored", n}, {"flagged", json::array()}}.dump());
            }
            return stationtest::Answer(200, "{}");
        };
    }
    std::unique_ptr<station::StationLink> Open(bool serialNumbers = true) {
        station::LinkOptions o;
        o.settings = {"http://line.test", "bench-1", "mouse", "", std::string(64, 'b')};
        o.folder = folder / "station" + "/";
        o.serialNumbers = serialNumbers;
        o.programVersion = "1.2.3";
        o.makeHttp = [this](const http::ClientOptions&) { return std::make_unique<ForwardHttp>(http); };
        o.leaser = std::make_shared<serials_test::FakeLeaser>(line, 1);
        o.heartbeatWaiter = beats;
        std::string error;
        auto link = station::StationLink::Open(std::move(o), error);
        EXPECT_TRUE(link) << error;
        return link;
    }
    std::vector<json> Sent(const std::string& path) {
        std::vector<json> bodies;
        for (const http::Request& r : http.Requests())
            if (EndsWith(r.url, path)) bodies.push_back(json::parse(r.body));
        return bodies;
    }
    records::LogEntry Entry(records::Outcome outcome) {
        records::LogEntry e;
        e.outcome = std::move(outcome);
        e.resultCode = e.outcome.Passed() ? 0 : 2;
        e.attemptId = records::NewAttemptId();
        e.programVersion = "1.2.3";
        return e;
    }
};

// Each heartbeat says the job, the slots busy, the passes and fails the
// journal took since the start, the numbers left, the last image and the
// version; the journal's lines carry the station and the job and go to the
// server.
TEST_F(StationLinkTest, HeartbeatAndJournalSayWhatTheStationDid) {
    auto link = Open();
    link->AttachJournal(*journal);
    ASSERT_FALSE(link->CheckRun({"00000000", kImageSha}));
    const station::SerialGrant grant = link->TakeSerial();
    ASSERT_TRUE(grant.serial) << grant.refusal.detail;
    link->SerialUsed(*grant.serial);
    ASSERT_TRUE(journal->Append(Entry(records::Outcome::Pass())));
    ASSERT_TRUE(journal->Append(Entry(records::Outcome::Fail(ResultCode::EraseFailed, "erase", "x"))));
    ASSERT_TRUE(journal->Append(Entry(records::Outcome::Stop("erase"))));
    link->StartHeartbeat([] { return 3; });
    ASSERT_TRUE(beats->AwaitWaits(1));

    const std::vector<json> beat = Sent("/v1/heartbeat");
    ASSERT_EQ(beat.size(), 1u);
    EXPECT_EQ(beat[0].at("job"), "mouse");
    EXPECT_EQ(beat[0].at("slots_busy"), 3);
    EXPECT_EQ(beat[0].at("passes"), 1);
    EXPECT_EQ(beat[0].at("fails"), 1) << "a stop is no fail";
    EXPECT_EQ(beat[0].at("numbers_left"), link->Serials()->left);
    EXPECT_GT(beat[0].at("numbers_left").get<int>(), 0);
    EXPECT_EQ(beat[0].at("image_sha256"), kImageSha);
    EXPECT_EQ(beat[0].at("program_version"), "1.2.3");

    link->Close();
    size_t sent = 0;
    for (const json& batch : Sent("/v1/attempts"))
        for (const json& attempt : batch.at("attempts")) {
            EXPECT_EQ(attempt.at("job"), "mouse");
            ++sent;
        }
    EXPECT_EQ(sent, 3u);
    const records::LogFile file = records::ReadLogFile(journal->DayFile(std::chrono::system_clock::now()));
    ASSERT_EQ(file.rows.size(), 3u);
    EXPECT_EQ(file.rows[0][records::ColStation], "bench-1");
    EXPECT_EQ(file.rows[0][records::ColJob], "mouse");
}

// The job's image is remembered beside config.ini: a start while the server
// is away programs that image and refuses another; a remembered file of
// another job, or a torn one, is no image at all.
TEST_F(StationLinkTest, TheJobsImageIsRememberedForAStartWhileTheServerIsAway) {
    Open(false)->Close();
    const std::string file = station::JobFileIn(folder / "station" + "/");
    serverDown = true;
    const struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<ResultCode> mine, other;  // nothing: the run may go on
    } cases[] = {
        {"remembered", {}, std::nullopt, ResultCode::WrongImage},
        {"another job's",
         [&] { std::ofstream(file) << "rv31k508-line-job 1\njob pad\nimage_sha256 " << kImageSha << "\n"; },
         ResultCode::LineUnreachable, ResultCode::LineUnreachable},
        {"torn", [&] { std::ofstream(file) << "rv31k508-line-job 1\njob mouse\nimage_sha256 cc"; },
         ResultCode::LineUnreachable, ResultCode::LineUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange();
        auto link = Open(false);
        const auto mine = link->CheckRun({"00000000", kImageSha});
        const auto other = link->CheckRun({"00000000", std::string(64, 'd')});
        EXPECT_EQ(mine ? std::optional(mine->code) : std::nullopt, c.mine);
        EXPECT_EQ(other ? std::optional(other->code) : std::nullopt, c.other);
        link->Close();
    }
}

// The window's "unreachable since" follows the heartbeat; a close while the
// server is away keeps the block for the next start, one with the server
// there gives the rest back.
TEST_F(StationLinkTest, CloseGivesTheNumbersBackOnlyToAServerThatAnswers) {
    auto link = Open();
    link->StartHeartbeat({});
    ASSERT_TRUE(beats->AwaitWaits(1));
    EXPECT_FALSE(link->UnreachableSince());
    ASSERT_TRUE(link->TakeSerial().serial);
    serverDown = true;
    line.down = true;
    beats->Release();
    ASSERT_TRUE(beats->AwaitWaits(2));
    EXPECT_TRUE(link->UnreachableSince());
    const size_t left = link->Serials()->left;
    const station::LinkCloseReport away = link->Close();
    EXPECT_TRUE(away.serialsKept);
    EXPECT_NE(away.message.find(std::to_string(left) + " serial numbers stay"), std::string::npos) << away.message;

    serverDown = false;
    line.down = false;
    link.reset();
    link = Open();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Serials()->left, left) << "the next start has them";
    const station::LinkCloseReport back = link->Close();
    EXPECT_FALSE(back.serialsKept);
    EXPECT_EQ(back.serials.returned, left);
    EXPECT_TRUE(back.message.empty()) << back.message;
    EXPECT_TRUE(link->CheckRun({"00000000", kImageSha})) << "a closed link refuses runs";
}

}  // namespace
