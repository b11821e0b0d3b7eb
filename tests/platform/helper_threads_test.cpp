#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Calls that can only all return when they run at the same time: each waits
// (a bounded while) until every one has arrived.
struct Meeting {
    explicit Meeting(size_t n) : expected(n) {}
    bool Arrive() {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        return cv.wait_for(lock, std::chrono::seconds(2), [&] { return arrived >= expected; });
    }
    std::mutex m;
    std::condition_variable cv;
    size_t arrived = 0;
    const size_t expected;
};

}  // namespace

// Every call once, side by side, run after run on the same helpers.
TEST(HelperThreads, RunsEveryCallOnceSideBySide) {
    platform::HelperThreads helpers(3);
    for (int run = 0; run < 3; ++run) {
        Meeting meeting(4);
        std::vector<std::atomic<int>> calls(4);
        std::atomic<int> together{0};
        helpers.Run(4, [&](size_t i) {
            ++calls[i];
            if (meeting.Arrive()) ++together;
        });
        for (auto& c : calls) EXPECT_EQ(c.load(), 1);
        EXPECT_EQ(together.load(), 4) << "run " << run;
    }
}

// One call, or no helpers: on the calling thread, in order.
TEST(HelperThreads, RunsOnTheCallingThreadWhenThereIsNoOneToShareWith) {
    const auto caller = std::this_thread::get_id();
    for (size_t helpersCount : {size_t{0}, size_t{3}}) {
        platform::HelperThreads helpers(helpersCount);
        const size_t count = helpersCount == 0 ? 5 : 1;
        std::vector<size_t> order;
        helpers.Run(count, [&](size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(i);
        });
        EXPECT_EQ(order.size(), count);
        for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    }
}

// More calls than threads: each still runs once.
TEST(HelperThreads, MoreCallsThanThreads) {
    platform::HelperThreads helpers(2);
    helpers.Start();
    std::mutex m;
    std::multiset<size_t> seen;
    helpers.Run(50, [&](size_t i) {
        std::lock_guard<std::mutex> lock(m);
        seen.insert(i);
    });
    ASSERT_EQ(seen.size(), 50u);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(seen.count(i), 1u);
}
