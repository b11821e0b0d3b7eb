// The heartbeat: sent from its own thread every interval with the state the
// program gives, whether or not the server is there, and stopped at once.
#include "station/heartbeat.h"
#include "tests/station/station_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

TEST(HeartbeatTest, EveryIntervalWhateverTheServerDoes) {
    stationtest::FakeHttp http;
    auto waiter = std::make_shared<stationtest::StepWaiter>();
    stationtest::TestWallClock wall;
    std::atomic<int> passes{0};

    // The first request hangs until the test lets it go: Start() must not wait for it.
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool open = false;
    int answered = 0;
    http.answer = [&](const http::Request&) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateCv.wait(lock, [&] { return open; });
        // First no answer, then the server is back.
        return ++answered == 1 ? http::Response{0, {}, "connect: timed out"}
                               : stationtest::Answer(200, R"({"station":"bench-1"})");
    };
    station::LineClient client(http, "http://line.local", std::string(64, 'c'));
    station::HeartbeatSender sender(
        client,
        [&] {
            station::HeartbeatState s;
            s.job = "mouse-1";
            s.slotsBusy = 3;
            s.passes = passes.load();
            s.numbersLeft = 17;
            s.programVersion = "1.0.0";
            return s;
        },
        5s, waiter, wall.Clock());
    sender.Start();
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateCv.notify_all();

    ASSERT_TRUE(waiter->AwaitWaits(1));
    EXPECT_EQ(waiter->Waits()[0], 5s);
    station::HeartbeatStatus status = sender.Status();
    EXPECT_EQ(status.unreachableSince, wall.Now());
    EXPECT_FALSE(status.lastSent);
    EXPECT_NE(status.lastError.find("connect: timed out"), std::string::npos) << status.lastError;

    passes = 41;
    wall.Advance(5s);
    waiter->Release();
    ASSERT_TRUE(waiter->AwaitWaits(2));
    status = sender.Status();
    EXPECT_EQ(status.lastSent, wall.Now());
    EXPECT_FALSE(status.unreachableSince);
    EXPECT_EQ(status.lastError, "");
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "http://line.local/v1/heartbeat");
    EXPECT_EQ(requests[1].body, R"({"fails":0,"image_sha256":"","job":"mouse-1","numbers_left":17,"passes":41,)"
                                R"("program_version":"1.0.0","slots_busy":3})");

    // Stop while it waits: at once, nothing more sent.
    sender.Stop();
    EXPECT_EQ(http.Requests().size(), 2u);
}

}  // namespace
