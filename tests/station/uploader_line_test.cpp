// The uploader and the station's calls against a real line server
// (tests/line's fixture: its own PostgreSQL): whatever happens between the
// station and the server, every attempt arrives exactly once, and the saved
// position moves only past lines the server confirmed.
#include "platform/records/production_log.h"
#include "station/line_client.h"
#include "station/uploader.h"
#include "tests/common/scratch_folder.h"
#include "tests/line/line_fixture.h"
#include "tests/station/plain_http_client.h"
#include "tests/station/station_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Passes requests on to another client, or lets a test answer in its place.
class FaultyHttp : public http::Client {
public:
    explicit FaultyHttp(http::Client& inner) : inner_(inner) {}
    // Given the request's number (from 1) and the way to send it on.
    using Fault = std::function<http::Response(size_t n, const std::function<http::Response()>& forward)>;
    Fault fault;

    http::Response Send(const http::Request& request) override {
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            n = ++count_;
            maxBody_ = std::max(maxBody_, request.body.size());
        }
        const auto forward = [&] { return inner_.Send(request); };
        return fault ? fault(n, forward) : forward();
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    size_t MaxBody() {
        std::lock_guard<std::mutex> lock(mutex_);
        return maxBody_;
    }

private:
    http::Client& inner_;
    std::mutex mutex_;
    size_t count_ = 0, maxBody_ = 0;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The offset just past the n-th line end of a file.
uint64_t AfterLine(const fs::path& path, int n) {
    const std::string text = ReadAll(path);
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return at;
}

struct UploaderLineTest : linetest::LineTest {
    testsupport::ScratchFolder scratch{"uploader_line"};
    stationtest::TestWallClock wall;
    std::string token;
    std::string folder;
    std::unique_ptr<records::ProductionLog> log;
    stationtest::PlainHttpClient plain;
    FaultyHttp http{plain};
    std::unique_ptr<station::LineClient> client;
    int serial = 0x100;

    void SetUp() override {
        LineTest::SetUp();
        token = AddStation("bench-1");
        CreateJob("mouse", 0x100, 0xFFF, 3000, 32);
        UseFolder("logs");
        client = std::make_unique<station::LineClient>(http, "http://127.0.0.1:" + std::to_string(Port()), token);
    }
    void UseFolder(const std::string& name) {
        folder = (scratch.path() / name).string() + "/";
        log = std::make_unique<records::ProductionLog>("RV31K508_MP_Tool", folder, wall.Clock());
    }
    records::LogEntry Entry(const std::string& job = "mouse") {
        records::LogEntry e;
        e.slot = 1 + serial % 16;
        e.devicePath = "0003:0603:1020.0001";
        e.vendorId = 0x0603;
        e.productId = 0x1020;
        e.imageFile = "fw.hex";
        e.imageCrc32 = "cbf43926";
        e.imageSha256 = std::string(64, 'a');
        e.serialWritten = true;
        e.serial = static_cast<uint32_t>(serial++);
        e.resultText = "Successful";
        e.timesLeft = 7;
        e.durationMs = 2500;
        e.attemptId = records::NewAttemptId();
        e.station = "bench-1";
        e.job = job;
        e.programVersion = "1.0.0";
        return e;
    }
    void AppendPasses(int n, const std::string& detail = {}) {
        for (int i = 0; i < n; ++i) {
            records::LogEntry e = Entry();
            e.outcome.detail = detail;
            ASSERT_TRUE(log->Append(e));
        }
    }
    fs::path DayFile() { return fs::path(log->DayFile(wall.Now())); }
    station::UploaderOptions Options(size_t batch = 200) {
        station::UploaderOptions o;
        o.logFolder = folder;
        o.maxBatchAttempts = batch;
        return o;
    }
    int64_t Stored() { return Count("attempts"); }
    // Passes flagged as a second pass of their number: what sending one
    // attempt twice under two ids would give.
    int64_t Doubles() { return Count("attempts", "duplicate_of IS NOT NULL"); }
};

// The server stores a batch but the station never learns of it, or it
// learns nothing it can trust: its saved position stays where the last
// confirmation put it; a station started anew sends the rest again and the
// server keeps every attempt once.
TEST_F(UploaderLineTest, PositionMovesOnlyWhenTheServerConfirmed) {
    const struct Case {
        const char* name;
        FaultyHttp::Fault fault;  // from the second request on
        bool serverStopped;
    } cases[] = {
        {"server stopped",
         [&](size_t n, const auto& forward) {
             if (n == 2) StopServer();
             return forward();
         },
         true},
        {"answer lost after the server stored the batch",
         [](size_t n, const auto& forward) {
             http::Response r = forward();
             if (n >= 2) r = {0, {}, "recv: Connection reset by peer"};
             return r;
         },
         false},
        {"database away",
         [](size_t n, const auto& forward) {
             return n >= 2 ? stationtest::Answer(503, R"({"error":"the database is not available; try again"})")
                           : forward();
         },
         false},
        {"received fewer than sent",
         [](size_t n, const auto& forward) {
             http::Response r = forward();
             if (n >= 2) r.body = R"({"received":1,"stored":1,"flagged":[]})";
             return r;
         },
         false},
        {"nonsense",
         [](size_t n, const auto& forward) {
             http::Response r = forward();
             if (n >= 2) r.body = "<html>It works!</html>";
             return r;
         },
         false},
    };
    int k = 0;
    for (const Case& c : cases) {
        UseFolder("logs" + std::to_string(++k));
        AppendPasses(5);
        const int64_t before = Stored();
        const uint64_t afterFirstBatch = AfterLine(DayFile(), 3);  // the header and two lines
        {
            FaultyHttp faulty(plain);
            faulty.fault = c.fault;
            station::LineClient faultyClient(faulty, "http://127.0.0.1:" + std::to_string(Port()), token);
            station::Uploader uploader(faultyClient, Options(2), station::MakeWaiter(), wall.Clock());
            EXPECT_FALSE(uploader.UploadPending()) << c.name;
            EXPECT_EQ(uploader.SavedPosition(),
                      (station::JournalPosition{DayFile().filename().string(), afterFirstBatch}))
                << c.name;
            const station::UploaderStatus status = uploader.Status();
            EXPECT_EQ(status.linesWaiting, 3u) << c.name;
            EXPECT_EQ(status.lastSuccess, wall.Now()) << c.name;
            EXPECT_EQ(status.unreachableSince, wall.Now()) << c.name;
            EXPECT_NE(status.lastError, "") << c.name;
        }  // the station stops here
        if (c.serverStopped) RestartServer();

        station::Uploader again(*client, Options(2), station::MakeWaiter(), wall.Clock());
        EXPECT_TRUE(again.UploadPending()) << c.name << ": " << again.Status().lastError;
        EXPECT_EQ(Stored() - before, 5) << c.name;
        EXPECT_EQ(Doubles(), 0) << c.name;
        EXPECT_EQ(again.SavedPosition(),
                  (station::JournalPosition{DayFile().filename().string(), fs::file_size(DayFile())}))
            << c.name;
        EXPECT_EQ(again.Status().linesWaiting, 0u) << c.name;
    }
}

// The server process goes away in the middle of a run and comes back: the
// uploader's thread waits, tries again, and everything arrives exactly once.
TEST_F(UploaderLineTest, ServerRestartMidRunEverythingArrivesOnce) {
    AppendPasses(25);
    http.fault = [&](size_t n, const auto& forward) {
        if (n == 2) StopServer();  // after the first batch of ten
        return forward();
    };
    auto waiter = std::make_shared<stationtest::StepWaiter>();
    station::UploaderOptions options = Options(10);
    options.firstRetry = 2s;
    options.recheck = 60s;
    station::Uploader uploader(*client, options, waiter, wall.Clock());
    uploader.Start();

    ASSERT_TRUE(waiter->AwaitWaits(1));
    EXPECT_EQ(waiter->Waits()[0], 2s);
    EXPECT_EQ(Stored(), 10);
    station::UploaderStatus status = uploader.Status();
    EXPECT_EQ(status.linesWaiting, 15u);
    EXPECT_EQ(status.unreachableSince, wall.Now());

    RestartServer();
    wall.Advance(2s);
    waiter->Release();
    ASSERT_TRUE(waiter->AwaitWaits(2));
    EXPECT_EQ(waiter->Waits()[1], 60s);
    EXPECT_EQ(Stored(), 25);
    EXPECT_EQ(Count("attempts", "serial BETWEEN 256 AND 280"), 25);
    status = uploader.Status();
    EXPECT_EQ(status.linesWaiting, 0u);
    EXPECT_EQ(status.lastSuccess, wall.Now());
    EXPECT_FALSE(status.unreachableSince);

    // A new line, and the word that it is there.
    AppendPasses(1);
    uploader.Notify();
    ASSERT_TRUE(waiter->AwaitWaits(3));
    EXPECT_EQ(Stored(), 26);
    uploader.Stop();
    EXPECT_EQ(Doubles(), 0);
}

// A last line without its line end is being written (or its writer died):
// it goes once it is complete. In a day file that a later one follows it
// never will be, and is passed over.
TEST_F(UploaderLineTest, TornLastLineWaitsUntilComplete) {
    AppendPasses(3);
    const std::string fourth = log->FormatLine(Entry(), wall.Now());
    const size_t cut = fourth.size() / 2;
    std::ofstream(DayFile(), std::ios::binary | std::ios::app) << fourth.substr(0, cut);
    station::Uploader uploader(*client, Options(), station::MakeWaiter(), wall.Clock());
    EXPECT_TRUE(uploader.UploadPending());
    EXPECT_EQ(Stored(), 3);
    EXPECT_EQ(uploader.SavedPosition().offset, fs::file_size(DayFile()) - cut);
    EXPECT_EQ(uploader.Status().linesWaiting, 0u);

    std::ofstream(DayFile(), std::ios::binary | std::ios::app) << fourth.substr(cut);
    EXPECT_TRUE(uploader.UploadPending());
    EXPECT_EQ(Stored(), 4);

    // The program died in the middle of a line; the next day begins a new file.
    const std::string fifth = log->FormatLine(Entry(), wall.Now());
    std::ofstream(DayFile(), std::ios::binary | std::ios::app) << fifth.substr(0, fifth.size() - 5);
    wall.Advance(24h);
    AppendPasses(2);
    EXPECT_TRUE(uploader.UploadPending());
    EXPECT_EQ(Stored(), 6);
    EXPECT_EQ(uploader.Status().damagedLines, 1u);
    EXPECT_EQ(uploader.SavedPosition(),
              (station::JournalPosition{DayFile().filename().string(), fs::file_size(DayFile())}));
}

// A day an older program began: its lines have no attempt id and stay in the
// CSV; so do lines written while the station was on no line. The file still
// reads and sums up as before.
TEST_F(UploaderLineTest, OlderWidthLinesAndLinesOfNoJobStayLocal) {
    fs::create_directories(folder);
    const std::string header14 =
        "timestamp,program,host,slot,device_path,vid_pid,image_file,image_crc32,image_sha256,serial,"
        "result_code,result_text,times_left,duration_ms";
    std::ofstream(DayFile(), std::ios::binary)
        << header14 << "\r\n"
        << "2026-06-15T10:00:00.000+00:00,RV31K508_MP_Tool,bench,3,p,0603:1020,fw.hex,,,0F00,0,Successful,7,2100\r\n"
        << "2026-06-15T10:00:01.000+00:00,RV31K508_MP_Tool,bench,4,p,0603:1020,fw.hex,,,0F01,0,Successful,6,2200,"
           "0,passed,,\r\n";
    ASSERT_TRUE(log->Append(Entry("")));  // on no line
    AppendPasses(2);

    station::Uploader uploader(*client, Options(), station::MakeWaiter(), wall.Clock());
    EXPECT_TRUE(uploader.UploadPending());
    EXPECT_EQ(Stored(), 2);
    const station::UploaderStatus status = uploader.Status();
    EXPECT_EQ(status.skippedLines, 3u);
    EXPECT_EQ(status.damagedLines, 0u);
    const records::LogFile file = records::ReadLogFile(DayFile().string());
    EXPECT_EQ(file.damagedLines, 0);
    EXPECT_EQ(records::Summarize(file).attempts, 5);
}

// A line the server will never take (here its time stamp) is set aside
// alone; the lines around it arrive.
TEST_F(UploaderLineTest, LineTheServerRefusesIsSetAside) {
    AppendPasses(3);
    records::LogEntry bad = Entry();
    std::string line = log->FormatLine(bad, wall.Now());
    line = "yesterday" + line.substr(line.find(','));
    std::ofstream(DayFile(), std::ios::binary | std::ios::app) << line;
    AppendPasses(2);

    station::Uploader uploader(*client, Options(), station::MakeWaiter(), wall.Clock());
    EXPECT_TRUE(uploader.UploadPending());
    EXPECT_EQ(Stored(), 5);
    EXPECT_EQ(Count("attempts", "attempt_id = '" + bad.attemptId + "'"), 0);
    const station::UploaderStatus status = uploader.Status();
    EXPECT_EQ(status.refusedLines, 1u);
    EXPECT_NE(status.lastError.find(bad.attemptId), std::string::npos) << status.lastError;
    EXPECT_NE(status.lastError.find("timestamp"), std::string::npos) << status.lastError;
    EXPECT_EQ(status.linesWaiting, 0u);
}

// Long lines: the batches stay under the server's 64 KiB.
TEST_F(UploaderLineTest, BatchesStayUnderTheBodyLimit) {
    AppendPasses(40, std::string(3000, 'x'));
    station::Uploader uploader(*client, Options(), station::MakeWaiter(), wall.Clock());
    EXPECT_TRUE(uploader.UploadPending()) << uploader.Status().lastError;
    EXPECT_EQ(Stored(), 40);
    EXPECT_GT(http.Count(), 2u);
    EXPECT_LT(http.MaxBody(), 64u * 1024);
}

// Each call against the server it was written for.
TEST_F(UploaderLineTest, CallsAsTheServerAnswersThem) {
    const auto job = client->GetJob("mouse");
    ASSERT_TRUE(job.Ok()) << job.status.message;
    EXPECT_EQ(job.value.imageSha256, Admin().Exec("SELECT image_sha256 FROM jobs WHERE name = 'mouse'").Get(0, 0));
    EXPECT_EQ(job.value.leaseSize, 32);
    EXPECT_EQ(client->GetJob("nothing").status.state, station::CallState::Refused);

    const auto lease = client->TakeLease("mouse");
    ASSERT_TRUE(lease.Ok()) << lease.status.message;
    EXPECT_EQ(lease.value.count, 32);
    const uint16_t first = lease.value.ranges.front().first;
    const auto back = client->ReturnLease(lease.value.id, {first, static_cast<uint16_t>(first + 1)});
    ASSERT_TRUE(back.Ok()) << back.status.message;
    EXPECT_EQ(back.value.returned.size(), 2u);

    station::HeartbeatState state;
    state.job = "mouse";
    state.numbersLeft = 30;
    state.programVersion = "1.0.0";
    EXPECT_TRUE(client->Heartbeat(state).Ok());
    EXPECT_EQ(Count("heartbeats"), 1);

    station::LineClient stranger(http, "http://127.0.0.1:" + std::to_string(Port()), std::string(64, 'e'));
    EXPECT_EQ(stranger.TakeLease("mouse").status.state, station::CallState::TokenRefused);

    CreateJob("tiny", 0x200, 0x201, 2, 2);
    EXPECT_TRUE(client->TakeLease("tiny").Ok());
    const auto usedUp = client->TakeLease("tiny");
    EXPECT_EQ(usedUp.status.state, station::CallState::UsedUp);
    EXPECT_NE(usedUp.status.message.find("no serial number left"), std::string::npos) << usedUp.status.message;

    StopServer();
    EXPECT_EQ(client->Heartbeat(state).state, station::CallState::Unreachable);
}

}  // namespace
