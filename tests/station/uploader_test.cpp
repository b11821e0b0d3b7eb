// The uploader's thread while the server is away: it backs off, new lines do
// not cut a wait short, it sends once the server is back, and Stop() ends
// it at once.
#include "platform/records/production_log.h"
#include "station/uploader.h"
#include "tests/common/scratch_folder.h"
#include "tests/station/station_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(UploaderTest, BacksOffWhileTheServerIsAwayAndStopsAtOnce) {
    testsupport::ScratchFolder scratch{"uploader"};
    const std::string folder = (scratch.path() / "logs").string() + "/";
    stationtest::TestWallClock wall;
    records::ProductionLog log("RV31K508_MP_Tool", folder, wall.Clock());
    records::LogEntry entry;
    entry.attemptId = records::NewAttemptId();
    entry.job = "mouse-1";
    entry.programVersion = "1.0.0";
    ASSERT_TRUE(log.Append(entry));

    stationtest::FakeHttp http;  // no answer
    station::LineClient client(http, "http://line.local", std::string(64, 'c'));
    auto waiter = std::make_shared<stationtest::StepWaiter>();
    station::UploaderOptions options;
    options.logFolder = folder;
    options.firstRetry = 2s;
    options.maxRetry = 10s;
    options.recheck = 60s;
    station::Uploader uploader(client, options, waiter, wall.Clock());
    uploader.Start();

    ASSERT_TRUE(waiter->AwaitWaits(1));
    const auto firstFailure = wall.Now();
    for (int i = 0; i < 4; ++i) {
        uploader.Notify();  // a new line: the wait goes on all the same
        wall.Advance(1s);
        waiter->Release();
        ASSERT_TRUE(waiter->AwaitWaits(static_cast<size_t>(i) + 2));
    }
    EXPECT_EQ(waiter->Waits(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 10s, 10s}));
    EXPECT_EQ(waiter->Wakeups(), 0);
    station::UploaderStatus status = uploader.Status();
    EXPECT_EQ(status.linesWaiting, 1u);
    EXPECT_EQ(status.unreachableSince, firstFailure);
    EXPECT_FALSE(status.lastSuccess);
    EXPECT_NE(status.lastError.find("no answer"), std::string::npos) << status.lastError;
    EXPECT_EQ(uploader.SavedPosition(), station::JournalPosition{});

    // The server is back.
    http.answer = [](const http::Request&) {
        return stationtest::Answer(200, R"({"received":1,"stored":1,"flagged":[]})");
    };
    waiter->Release();
    ASSERT_TRUE(waiter->AwaitWaits(6));
    EXPECT_EQ(waiter->Waits().back(), 60s);
    status = uploader.Status();
    EXPECT_EQ(status.linesWaiting, 0u);
    EXPECT_EQ(status.lastSuccess, wall.Now());
    EXPECT_FALSE(status.unreachableSince);
    EXPECT_EQ(uploader.SavedPosition().file, records::LocalDay(wall.Now()) + ".csv");

    // Now a new line wakes it.
    uploader.Notify();
    ASSERT_TRUE(waiter->AwaitWaits(7));
    EXPECT_EQ(waiter->Wakeups(), 1);

    uploader.Stop();  // returns: the waiting thread is woken
    EXPECT_EQ(http.Requests().size(), 6u);
}

}  // namespace
