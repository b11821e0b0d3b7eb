/*
 * Runs the update worker's thread against a simulated touchpad and checks what it posts to the
 * window, logs and records. A test starts the worker, queues requests and blocks in ResultWaiter
 * until the results are in; RecordKeeper collects the records where a test installs it. Both are
 * shared between the worker's thread and the test's, hence their mutexes. The worker keeps plain
 * pointers to them, so it has to be stopped before they are destroyed. A stopped transfer posts no
 * result, so waiting for one would not end.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/hidfind.h"
#include "touchpad_updater/update_worker.h"

#include <cerrno>
#include <condition_variable>
#include <system_error>

namespace quillet::testing {
namespace {

// Waits (without a time limit of its own; ctest's applies) until the
// recorder holds `n` results.
class ResultWaiter : public NotifyRecorder {
public:
    // The base class stores the post before the count goes up, so once WaitForResults returns,
    // Posts() already contains the result waited for.
    void PostIspNotify(unsigned wParam, intptr_t lParam) override {
        NotifyRecorder::PostIspNotify(wParam, lParam);
        std::lock_guard<std::mutex> lock(mutex_);
        if (wParam == ISP_RESULT) ++results_;
        cv_.notify_all();
    }
    // `n` counts from the start of the test, not from the last call: a second request is awaited
    // with 2.
    void WaitForResults(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return results_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int results_ = 0;
};

// Keeps what the worker tells the production log.
class RecordKeeper : public UpdateRecorder {
public:
    void RecordUpdate(const UpdateRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }
    std::vector<UpdateRecord> Records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<UpdateRecord> records_;
};

class WorkerTest : public QuilletFixture {
protected:
    // The order matters: the config is loaded and the touchpad plugged in before FindDevice looks
    // for it. RetryCnt=1 limits each request to one attempt, which the counts in the tests rely
    // on.
    void SetUp() override {
        QuilletFixture::SetUp();
        WriteConfig("RetryCnt=1\n");
        WriteImage(TestImage());
        LoadConfig(Updater());
        PlugTouchpad();
        ASSERT_TRUE(FindDevice(Updater(), *bus_));
    }
    // Stops the thread also when an ASSERT left the test early, while the window, the recorder and
    // the fixture it uses still exist.
    void TearDown() override {
        StopWorker(Updater());
        QuilletFixture::TearDown();
    }
    ResultWaiter window_;
    RecordKeeper keeper_;
};

TEST_F(WorkerTest, RunsOneTransferPerRequestAndPostsTheResultAfter200ms) {
    StartWorker(Updater(), &window_, pauses_);
    ASSERT_TRUE(RequestUpdate(Updater()));
    ASSERT_TRUE(RequestUpdate(Updater()));
    window_.WaitForResults(2);
    const auto posts = window_.Posts();
    // One transfer gives 1 + 16 + 1 + 1 = 19 posts, the 16 being 10 to 85 in steps of 5, so the
    // results sit at indices 18 and 37.
    ASSERT_EQ(posts.size(), 2u * 19);  // 5, 10..85, 100, result; twice
    EXPECT_EQ(posts[18], std::make_pair(ISP_RESULT, intptr_t{1}));
    EXPECT_EQ(posts[37], std::make_pair(ISP_RESULT, intptr_t{1}));
    // Read while the worker still runs, so busy must already be cleared when the result is posted.
    EXPECT_FALSE(Updater().context.busy);
    EXPECT_EQ(touchpad_->EndCount(), 2);
    StopWorker(Updater());
    std::vector<std::string> steps;
    for (auto& l : log_.Lines())
        if (l == "Start Thread" || l == "start work" || l == "work end" || l == "thread exit") steps.push_back(l);
    EXPECT_EQ(steps, (std::vector<std::string>{"Start Thread", "start work", "work end", "start work", "work end",
                                               "thread exit"}));
}

TEST_F(WorkerTest, BusyHoldsThrough200msAfterTheTransfer) {
    std::vector<int> busyAt200;
    std::vector<size_t> resultsAt200;
    // The hook runs inside the worker's pause, which lets it sample busy and the results posted so
    // far at that very moment. The vectors are read only after StopWorker has joined the thread.
    clock_->SetSleepHook([&](platform::Duration d) {
        if (d != platform::Ms(200)) return;
        busyAt200.push_back(Updater().context.busy.load());
        size_t results = 0;
        for (const auto& p : window_.Posts()) results += p.first == ISP_RESULT;
        resultsAt200.push_back(results);
    });
    StartWorker(Updater(), &window_, pauses_);
    RequestUpdate(Updater());
    window_.WaitForResults(1);
    StopWorker(Updater());
    EXPECT_EQ(busyAt200, std::vector<int>{1});
    // The result goes out only after the pause.
    EXPECT_EQ(resultsAt200, std::vector<size_t>{0});
    EXPECT_EQ(window_.Posts().back().first, ISP_RESULT);
}

TEST_F(WorkerTest, StopDuringATransferEndsAtTheNextReportAndJoins) {
    std::atomic<int> reports{0};
    std::mutex m;
    std::condition_variable cv;
    bool inTransfer = false, release = false;
    // The touchpad holds its 100th report until the test has asked to stop.
    bus_->SetFault(plugId_, [&](const sim::FaultContext&) {
        // Holding the report here keeps the transfer open at a known point, so the stop cannot
        // come too early or too late.
        if (++reports == 100) {
            std::unique_lock<std::mutex> lock(m);
            inTransfer = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        return sim::FaultAction::Pass;
    });
    Updater().worker.recorder = &keeper_;
    StartWorker(Updater(), &window_, pauses_);
    RequestUpdate(Updater());
    RequestUpdate(Updater());  // queued: must not start after the stop
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inTransfer; });
    }
    // StopWorker waits for the thread, which is stuck in the held report, so someone else has to
    // let it go. Releasing before the flag is up would allow report 101 to go out.
    std::thread releaser([&] {
        // Let the held report finish once StopWorker has raised the flag.
        while (!Updater().worker.stopRequested) std::this_thread::yield();
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    });
    StopWorker(Updater());
    releaser.join();
    // Still 100: the held report was finished, and neither the rest of this transfer nor the
    // queued request sent another.
    EXPECT_EQ(reports.load(), 100);
    EXPECT_FALSE(Updater().worker.thread.joinable());
    EXPECT_EQ(log_.Count("thread exit"), 1);
    EXPECT_EQ(log_.Count("start work"), 1);
    EXPECT_EQ(log_.Count("work end"), 0);
    for (auto& [w, l] : window_.Posts()) EXPECT_NE(w, ISP_RESULT);
    // Report 100 is page 0's data report 96.
    const auto records = keeper_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].stopped);
    EXPECT_TRUE(records[0].outcome.Stopped());
    EXPECT_EQ(records[0].outcome.step, "page 0 data");
}

// The record carries the transfer's outcome; the window is told pass or
// fail as before.
TEST_F(WorkerTest, EachTryIsRecordedWithItsOutcome) {
    Updater().worker.recorder = &keeper_;
    StartWorker(Updater(), &window_, pauses_);
    RequestUpdate(Updater());
    window_.WaitForResults(1);
    sim::TouchpadModel::Faults faults;
    faults.commandGetFails = true;
    // Set only after the first result is out, so the first try passes and the second one fails.
    touchpad_->SetFaults(faults);
    RequestUpdate(Updater());
    window_.WaitForResults(2);
    StopWorker(Updater());

    std::vector<intptr_t> results;
    for (auto& [w, l] : window_.Posts())
        if (w == ISP_RESULT) results.push_back(l);
    EXPECT_EQ(results, (std::vector<intptr_t>{1, 0}));
    const auto records = keeper_.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].passed);
    EXPECT_TRUE(records[0].outcome.Passed());
    EXPECT_EQ(records[0].outcome.detail, "");
    EXPECT_FALSE(records[1].passed);
    EXPECT_EQ(records[1].outcome.code, records::ResultCode::InitBurnFailed);
    EXPECT_EQ(records[1].outcome.step, "init burn");
    // The system's text for EPIPE is looked up rather than spelled out, as it differs between C
    // libraries.
    EXPECT_EQ(records[1].outcome.detail, "init burn: get feature: " + std::generic_category().message(EPIPE));
}

TEST_F(WorkerTest, StopWhileIdleLogsThreadExit) {
    StartWorker(Updater(), &window_, pauses_);
    StopWorker(Updater());
    StopWorker(Updater());  // twice is harmless
    // The second line is compared with itself: its text is left open, but there must be four lines
    // in this order.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"FindDevice: VID_1234&PID_00AB", log_.Lines()[1], "Start Thread",
                                                      "thread exit"}));
}

// The handles are cleared after SetUp found the touchpad. Progress still jumps from 5 to 100
// before the failing result, and the single attempt leaves one log line.
TEST_F(WorkerTest, NoTouchpadFailsEveryAttempt) {
    Updater().context.SetHandles(nullptr, nullptr);
    StartWorker(Updater(), &window_, pauses_);
    RequestUpdate(Updater());
    window_.WaitForResults(1);
    const auto posts = window_.Posts();
    EXPECT_EQ(posts,
              (std::vector<std::pair<unsigned, intptr_t>>{{ISP_PROGRESS, 5}, {ISP_PROGRESS, 100}, {ISP_RESULT, 0}}));
    EXPECT_EQ(log_.Count(kInitFailedNoHandle), 1);
}

}  // namespace
}  // namespace quillet::testing
