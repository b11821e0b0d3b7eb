// The slot engine on a production line: the station's link with its serial
// numbers from a fake line's blocks, and the job, heartbeats and uploads from
// a fake HTTP server. What the line refuses stops a run before the device is
// erased; the numbers come from the blocks, are marked used after the run,
// and never go out twice however the station is restarted.
#include "gang_programmer/engine/slot_engine.h"
#include "platform/records/digest.h"
#include "platform/records/production_log.h"
#include "station/link/station_link.h"
#include "tests/gang_programmer/engine/engine_fixture.h"
#include "tests/station/serials/fake_line.h"
#include "tests/station/station_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using records::ResultCode;
namespace fs = std::filesystem;

constexpr int kStation = 1;
constexpr const char* kJob = "mouse";

// Hands each of the link's clients the one fake server.
class ForwardHttp : public http::Client {
public:
    explicit ForwardHttp(http::Client& to) : to_(to) {}
    http::Response Send(const http::Request& request) override { return to_.Send(request); }

private:
    http::Client& to_;
};

// The station's lease requests to the fake line, or a refusal when the test
// says so (a token or job the server does not take).
class TestLeaser : public station::BlockLeaser {
public:
    TestLeaser(serials_test::FakeLine& line, const std::atomic<bool>& refuse)
        : line_(line, kStation), refuse_(refuse) {}
    station::LeaseAnswer Lease(const std::string& job) override {
        if (refuse_) return {station::LeaseAnswer::Kind::Refused, 0, {}, {}, "HTTP 401: token not accepted"};
        return line_.Lease(job);
    }
    station::ReturnAnswer Return(int64_t lease, const std::vector<uint16_t>& unused) override {
        return line_.Return(lease, unused);
    }

private:
    serials_test::FakeLeaser line_;
    const std::atomic<bool>& refuse_;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct EngineLineTest : enginetest::EngineFixture {
    serials_test::FakeLine line;  // the line server's numbers
    stationtest::FakeHttp http;   // the rest of the line server
    serials_test::TempFolder folder;
    std::string station = "station";  // this station's folder (config.ini's) under `folder`
    // What the fake server says; changed only while no link is open, or
    // atomically.
    std::string jobSha;
    int jobStatus = 200;
    std::atomic<bool> serverDown{false};
    std::atomic<bool> leaseRefused{false};

    enginetest::RunRecords runs;
    std::unique_ptr<records::ProductionLog> journal;
    std::unique_ptr<station::StationLink> link;

    void SetUp() override {
        EngineFixture::SetUp();
        jobSha = records::DigestImage(image.data(), image.size()).sha256;
        line.AddJob(kJob, 0x100, 0x1FF, 8);
        http.answer = [this](const http::Request& r) { return Answer(r); };
        UseJournal(StationFolder() + "logs/");
    }
    void TearDown() override {
        engine.reset();
        link.reset();
        EngineFixture::TearDown();
    }

    std::string StationFolder() { return folder / station + "/"; }
    void UseJournal(const std::string& logFolder) {
        journal = std::make_unique<records::ProductionLog>("RV31K508_MP_Tool", logFolder);
    }

    http::Response Answer(const http::Request& r) {
        if (serverDown) return {0, {}, "connect: Connection refused"};
        if (r.method == "GET" && EndsWith(r.url, std::string("/v1/job/") + kJob)) {
            if (jobStatus != 200) return stationtest::Answer(jobStatus, R"({"error":"no such job"})");
            return stationtest::Answer(
                200, R"({"name":"mouse","image_sha256":")" + jobSha +
                         R"(","image_file":"fw.bin","image_size":5000,"lease_size":8,"serial_first":256,)"
                         R"("serial_last":511,"quantity":256})");
        }
        if (EndsWith(r.url, "/v1/heartbeat")) return stationtest::Answer(200, "{}");
        return stationtest::Answer(404, R"({"error":"not found"})");
    }

    // The station (re)starts: its link on the folder's ledger, then a new
    // engine on the line. False with the link's error.
    bool Connect(std::string* error = nullptr) {
        engine.reset();
        link.reset();
        station::LinkOptions o;
        o.settings = {"http://line.test", "bench-1", kJob, "", std::string(64, 'b')};
        o.folder = StationFolder();
        o.serialNumbers = true;
        o.programVersion = "1.0.0";
        o.makeHttp = [this](const http::ClientOptions&) { return std::make_unique<ForwardHttp>(http); };
        o.leaser = std::make_shared<TestLeaser>(line, leaseRefused);
        std::string why;
        link = station::StationLink::Open(std::move(o), why);
        if (error) *error = why;
        if (!link) return false;
        link->AttachJournal(*journal);
        gang::EngineOptions options;
        options.recorder = &runs;
        options.line = link.get();
        Rebuild(std::move(options));
        return true;
    }
    // Until the first block is in the ledger (its request runs on a thread
    // of its own); false after a long while.
    bool AwaitBlock() {
        for (int i = 0; i < 3000; ++i) {
            if (link->Serials()->left > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int DeviceSerial(sim::PlugId id) {
        const auto info = bench.Isp(id)->Peek(0xFF86, 2);
        return info[0] << 8 | info[1];
    }
    std::string Ledger() {
        std::ifstream in(station::LedgerFileIn(StationFolder()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Each refusal of the line ends the run before the erase, with its own code
// and text, in the order journal, image, number.
TEST_F(EngineLineTest, RefusalsStopTheRunBeforeTheErase) {
    const std::string otherImage(64, 'a');
    const struct Case {
        const char* name;
        std::function<void(EngineLineTest&)> arrange;
        ResultCode code;
        const char* text;
    } cases[] = {
        {"the journal cannot be written",
         [](EngineLineTest& t) {
             // Its folder would be below a file.
             std::ofstream(t.folder / "blocker") << "x";
             t.UseJournal(t.folder / "blocker" + "/logs/");
         },
         ResultCode::JournalNotWritable, "Log write fail"},
        {"the journal before the image",
         [&](EngineLineTest& t) {
             std::ofstream(t.folder / "blocker") << "x";
             t.UseJournal(t.folder / "blocker" + "/logs/");
             t.jobSha = otherImage;
         },
         ResultCode::JournalNotWritable, "Log write fail"},
        {"an image the job did not pin", [&](EngineLineTest& t) { t.jobSha = otherImage; }, ResultCode::WrongImage,
         "Wrong image"},
        {"the image before the number",
         [&](EngineLineTest& t) {
             t.jobSha = otherImage;
             t.line.down = true;
         },
         ResultCode::WrongImage, "Wrong image"},
        {"no block and the server away",
         [](EngineLineTest& t) {
             t.line.down = true;
             t.serverDown = true;
             // The job's image as a start before this one heard it.
             std::filesystem::create_directories(t.StationFolder());
             std::ofstream(station::JobFileIn(t.StationFolder()))
                 << "rv31k508-line-job 1\njob mouse\nimage_sha256 " << t.jobSha << "\n";
         },
         ResultCode::LineUnreachable, "Line server unreachable"},
        {"the job's image never heard and the server away", [](EngineLineTest& t) { t.serverDown = true; },
         ResultCode::LineUnreachable, "Line server unreachable"},
        {"a job the server does not know", [](EngineLineTest& t) { t.jobStatus = 404; }, ResultCode::LineUnreachable,
         "Line server unreachable"},
        {"a lease refused", [](EngineLineTest& t) { t.leaseRefused = true; }, ResultCode::LineUnreachable,
         "Line server unreachable"},
        {"the job's numbers used up", [](EngineLineTest& t) { t.line.AddJob(kJob, 0, 0, 8); },
         ResultCode::JobSerialsUsedUp, "Job serials used up"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        link.reset();
        station = "station" + std::to_string(++k);
        UseJournal(StationFolder() + "logs/");
        jobSha = records::DigestImage(image.data(), image.size()).sha256;
        jobStatus = 200;
        serverDown = false;
        leaseRefused = false;
        line.down = false;
        c.arrange(*this);
        ASSERT_TRUE(Connect());
        const auto id = PlugAndBind(1)[0];
        RunAll();
        ASSERT_FALSE(runs.Runs().empty());
        const gang::SlotRunRecord run = runs.Runs().back();
        EXPECT_EQ(run.outcome.code, c.code) << records::DescribeOutcome(run.outcome);
        EXPECT_FALSE(run.outcome.detail.empty());
        EXPECT_FALSE(run.serialWritten);
        EXPECT_EQ(bench.Isp(id)->EraseCount(), 0) << "the device was erased";
        EXPECT_EQ(Indicator(0).topText, c.text);
        EXPECT_EQ(Indicator(0).state, gang::IndicatorFailed);
        EXPECT_EQ(link->Serials()->inFlight, 0u);
        bench.Unplug(id);
        engine->OnDeviceChange(gang::SlotEngine::DeviceChange::Removal);
    }
}

// A run takes its number from the block, whatever config.ini says, and the
// ledger hears that the run is done with it.
TEST_F(EngineLineTest, NumbersComeFromTheBlocksAndAreMarkedUsed) {
    ASSERT_TRUE(Connect());
    const auto ids = PlugAndBind(3);
    RunAll();
    std::set<int> serials;
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(Indicator(static_cast<int>(i)).topText, "Successful");
        const int serial = DeviceSerial(ids[i]);
        EXPECT_TRUE(serials.insert(serial).second) << serial;
        EXPECT_GE(serial, 0x100);
        EXPECT_LE(serial, 0x1FF);
        line.HandedOut(kStation, kJob, static_cast<uint16_t>(serial));
        char used[16];
        std::snprintf(used, sizeof used, " %04X\n", serial);
        EXPECT_NE(Ledger().find(std::string("used ") + "1" + used), std::string::npos) << Ledger();
    }
    const station::SerialCounts counts = *link->Serials();
    EXPECT_EQ(counts.inFlight, 0u);
    EXPECT_EQ(counts.gaps, 0u);
    EXPECT_EQ(engine->SerialOfSlot(0), 1) << "config.ini's numbering stays where it was";
}

// However the station stops and starts, with the server there or away, no
// number goes into two devices: a clean stop gives the rest back, a stop
// while the server is away keeps the block for the next start, which
// programs on from it with the image the job pinned when it last heard.
TEST_F(EngineLineTest, NoNumberTwiceAcrossRestarts) {
    std::set<int> written;
    std::vector<sim::PlugId> plugged;
    const auto life = [&](const char* name, const std::function<void()>& during) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Connect());
        if (during) during();
        for (auto id : plugged) bench.Unplug(id);
        engine->OnDeviceChange(gang::SlotEngine::DeviceChange::Removal);
        plugged = PlugAndBind(2);
        RunAll();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Indicator(i).topText, "Successful") << runs.Runs().back().outcome.detail;
            const int serial = DeviceSerial(plugged[static_cast<size_t>(i)]);
            EXPECT_TRUE(written.insert(serial).second) << "number " << serial << " went into two devices";
        }
        engine.reset();
        link->Close();
    };
    life("the server there", {});
    life("again, on the numbers given back", {});
    life("the server goes away after the block came", [&] {
        ASSERT_TRUE(AwaitBlock());
        serverDown = true;
        line.down = true;
    });
    life("started while the server is away", {});
    serverDown = false;
    line.down = false;
    life("the server back", {});
    EXPECT_EQ(written.size(), 10u);
}

}  // namespace
