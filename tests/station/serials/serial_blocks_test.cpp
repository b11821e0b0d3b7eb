// A station's numbers from leased blocks: the next block asked for early,
// a Take that never waits long, why none is left, 16 slots at once, and a
// seeded run of stations that crash, lose their server and give numbers
// back, checked against a fake line.
#include "station/serials/serial_blocks.h"

#include "platform/clock.h"
#include "tests/station/serials/fake_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using serials_test::FakeLeaser;
using serials_test::FakeLine;
using serials_test::TempFolder;
using station::LeaseAnswer;
using station::NoneLeft;
using station::SerialBlocks;
using station::SerialBlocksOptions;

constexpr auto kRetryAfter = std::chrono::seconds(10);

// Waits for something another thread does; fails after a long while
// instead of hanging.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

std::unique_ptr<SerialBlocks> OpenBlocks(const std::string& folder, const std::string& job,
                                         std::shared_ptr<station::BlockLeaser> leaser,
                                         std::shared_ptr<platform::Clock> clock,
                                         std::chrono::milliseconds takeWait = std::chrono::seconds(30)) {
    SerialBlocksOptions options;
    options.ledgerPath = station::LedgerFileIn(folder);
    options.job = job;
    options.leaser = std::move(leaser);
    options.clock = std::move(clock);
    options.retryAfter = kRetryAfter;
    options.takeWait = takeWait;
    std::string error;
    auto blocks = SerialBlocks::Open(std::move(options), error);
    EXPECT_TRUE(blocks) << error;
    return blocks;
}

// The fake line's leases, each held back until the test lets it through.
class GatedLeaser : public FakeLeaser {
public:
    using FakeLeaser::FakeLeaser;
    LeaseAnswer Lease(const std::string& job) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return allowed_ > 0; });
        --allowed_;
        lock.unlock();
        return FakeLeaser::Lease(job);
    }
    void Allow() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++allowed_;
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    int allowed_ = 0;
};

TEST(SerialBlocks, AsksForTheNextBlockAtAQuarterLeftAndNeverWaitsLongForIt) {
    TempFolder folder;
    FakeLine line;
    line.AddJob("mouse", 0x0100, 0x01FF, 8);
    auto leaser = std::make_shared<GatedLeaser>(line, 1);
    auto blocks = OpenBlocks(folder.Path().string(), "mouse", leaser, std::make_shared<platform::VirtualClock>(),
                             std::chrono::milliseconds(50));
    ASSERT_TRUE(blocks);

    // Nothing yet, and the server sits on the request: Take says so.
    ASSERT_TRUE(Eventually([&] { return leaser->Calls() == 1; }));
    auto none = blocks->Take();
    EXPECT_FALSE(none.serial);
    EXPECT_EQ(none.why, NoneLeft::ServerUnreachable);
    EXPECT_NE(none.message.find("waiting"), std::string::npos) << none.message;

    leaser->Allow();
    ASSERT_TRUE(Eventually([&] { return blocks->Counts().left == 8; }));
    for (uint16_t serial = 0x0100; serial <= 0x0104; ++serial) EXPECT_EQ(blocks->Take().serial, serial);
    EXPECT_EQ(leaser->Calls(), 1);
    // Two of eight left: the next block is asked for, and the two still go out.
    EXPECT_EQ(blocks->Take().serial, 0x0105);
    ASSERT_TRUE(Eventually([&] { return leaser->Calls() == 2; }));
    EXPECT_EQ(blocks->Take().serial, 0x0106);
    EXPECT_EQ(blocks->Take().serial, 0x0107);
    EXPECT_FALSE(blocks->Take().serial);
    EXPECT_EQ(leaser->Calls(), 2);

    leaser->Allow();
    ASSERT_TRUE(Eventually([&] { return blocks->Counts().left == 8; }));
    EXPECT_EQ(blocks->Take().serial, 0x0108);
    const auto report = blocks->Close();
    EXPECT_EQ(report.returned, 7u);
    EXPECT_EQ(report.pending, 0u);
}

// A leaser that answers what the test says.
class ScriptedLeaser : public station::BlockLeaser {
public:
    explicit ScriptedLeaser(LeaseAnswer answer) : answer_(std::move(answer)) {}
    LeaseAnswer Lease(const std::string&) override {
        ++calls;
        return answer_;
    }
    station::ReturnAnswer Return(int64_t, const std::vector<uint16_t>&) override { return {}; }
    std::atomic<int> calls{0};

private:
    LeaseAnswer answer_;
};

struct NoneLeftCase {
    const char* name;
    LeaseAnswer answer;
    NoneLeft why;
    const char* message;
};

TEST(SerialBlocks, SaysWhyNoneIsLeftSinceWhenAndAsksAgainAfterAPause) {
    using Kind = LeaseAnswer::Kind;
    const NoneLeftCase cases[] = {
        {"no answer",
         {Kind::Unreachable, 0, {}, {}, "connect: Connection refused"},
         NoneLeft::ServerUnreachable,
         "for 10 s: connect: Connection refused"},
        {"used up",
         {Kind::UsedUp, 0, {}, {}, "job mouse has no serial number left"},
         NoneLeft::JobUsedUp,
         "job mouse has no serial number left"},
        {"refused", {Kind::Refused, 0, {}, {}, "401: no valid token"}, NoneLeft::Refused, "401: no valid token"},
        {"another job's block",
         {Kind::Granted, 3, "other", {{0x0100, 0x0107}}, {}},
         NoneLeft::Refused,
         "for job \"other\""},
        {"beyond 16 bits", {Kind::Granted, 3, "mouse", {{0xFFF0, 0x10007}}, {}}, NoneLeft::Refused, "16-bit"},
        {"a range backwards", {Kind::Granted, 3, "mouse", {{0x0107, 0x0100}}, {}}, NoneLeft::Refused, "16-bit"},
        {"ranges overlapping",
         {Kind::Granted, 3, "mouse", {{0x0100, 0x0107}, {0x0105, 0x0109}}, {}},
         NoneLeft::Refused,
         "overlap"},
        {"only reserved numbers",
         {Kind::Granted, 3, "mouse", {{0x1234, 0x1234}}, {}},
         NoneLeft::Refused,
         "only reserved"},
        {"no numbers", {Kind::Granted, 3, "mouse", {}, {}}, NoneLeft::Refused, "no numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto clock = std::make_shared<platform::VirtualClock>();
        clock->SleepFor(std::chrono::seconds(5));
        auto leaser = std::make_shared<ScriptedLeaser>(c.answer);
        // The answers come at once: a Take that waits out its 2 s asked again.
        auto blocks = OpenBlocks(folder.Path().string(), "mouse", leaser, clock, std::chrono::seconds(2));
        ASSERT_TRUE(blocks);
        auto none = blocks->Take();
        EXPECT_FALSE(none.serial);
        EXPECT_EQ(none.why, c.why);
        EXPECT_EQ(none.since, std::chrono::seconds(5));
        // Not asked again before the pause is over.
        clock->SleepFor(kRetryAfter - std::chrono::seconds(1));
        EXPECT_FALSE(blocks->Take().serial);
        EXPECT_EQ(leaser->calls, 1);
        clock->SleepFor(std::chrono::seconds(1));
        none = blocks->Take();
        EXPECT_EQ(leaser->calls, 2);
        EXPECT_FALSE(none.serial);
        EXPECT_EQ(none.why, c.why);
        EXPECT_EQ(none.since, std::chrono::seconds(5));
        EXPECT_NE(none.message.find(c.message), std::string::npos) << none.message;
        EXPECT_EQ(blocks->Counts().left, 0u);
    }
}

TEST(SerialBlocks, SixteenSlotsTakeAtOnce) {
    TempFolder folder;
    FakeLine line;
    line.AddJob("mouse", 0x1000, 0x1FFF, 16);
    auto blocks = OpenBlocks(folder.Path().string(), "mouse", std::make_shared<FakeLeaser>(line, 1),
                             std::make_shared<platform::VirtualClock>());
    ASSERT_TRUE(blocks);
    constexpr int kSlots = 16, kRuns = 40;
    std::vector<std::thread> slots;
    slots.reserve(kSlots);
    std::atomic<int> missed{0};
    for (int slot = 0; slot < kSlots; ++slot)
        slots.emplace_back([&] {
            for (int run = 0; run < kRuns; ++run) {
                const auto taken = blocks->Take();
                if (!taken.serial) {
                    ++missed;
                    continue;
                }
                line.HandedOut(1, "mouse", *taken.serial);  // never twice
                EXPECT_TRUE(blocks->Used(*taken.serial));
            }
        });
    for (auto& t : slots) t.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(line.HandedOutCount("mouse"), size_t{kSlots * kRuns});
    const auto counts = blocks->Counts();
    EXPECT_EQ(counts.inFlight, 0u);
    EXPECT_EQ(counts.gaps, 0u);
    // A block asked for at a quarter left may land only now; Close gives it
    // back too, so the line then holds exactly the numbers that went out.
    const auto report = blocks->Close();
    EXPECT_GE(report.returned, counts.left);
    EXPECT_EQ(report.pending, 0u);
    EXPECT_EQ(line.HeldCount(1, "mouse"), size_t{kSlots * kRuns});
}

// One station of the seeded run: its folder, its process (the object, or
// none after a crash), the job it works on and what it has out.
struct Station {
    int id = 0;
    std::string folder;
    std::string job;
    std::shared_ptr<FakeLeaser> leaser;
    std::unique_ptr<SerialBlocks> blocks;
    std::vector<uint16_t> inFlight;
    std::map<std::string, size_t> gaps;  // per job: numbers out when its process died
};

TEST(SerialBlocks, NoNumberTwiceThroughCrashesOutagesReturnsAndJobChanges) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        TempFolder folder;
        auto clock = std::make_shared<platform::VirtualClock>();
        FakeLine line;
        // Small jobs around reserved numbers (the fake's blocks hold them):
        // they run out, and numbers given back go out again.
        line.AddJob("a", 0x1220, 0x1247, 6);
        line.AddJob("b", 0xFFE0, 0xFFFF, 5);
        Station stations[2];
        for (int i = 0; i < 2; ++i) {
            stations[i].id = i;
            stations[i].folder = folder / ("station" + std::to_string(i));
            stations[i].job = i == 0 ? "a" : "b";
            stations[i].leaser = std::make_shared<FakeLeaser>(line, i);
        }
        auto start = [&](Station& s) {
            s.blocks = OpenBlocks(s.folder, s.job, s.leaser, clock);
            ASSERT_TRUE(s.blocks);
            EXPECT_EQ(s.blocks->Counts().gaps, s.gaps[s.job]);
        };
        auto finishRuns = [](Station& s) {
            for (uint16_t serial : s.inFlight) EXPECT_TRUE(s.blocks->Used(serial));
            s.inFlight.clear();
        };

        for (int step = 0; step < 300; ++step) {
            Station& s = stations[rng() % 2];
            if (!s.blocks) {
                if (rng() % 4 == 0) s.job = s.job == "a" ? "b" : "a";
                start(s);
                if (!s.blocks) return;
            }
            const unsigned dice = rng() % 100;
            if (dice < 45) {
                const auto taken = s.blocks->Take();
                if (taken.serial) {
                    line.HandedOut(s.id, s.job, *taken.serial);
                    s.inFlight.push_back(*taken.serial);
                } else {
                    EXPECT_TRUE(taken.why == NoneLeft::ServerUnreachable || taken.why == NoneLeft::JobUsedUp)
                        << taken.message;
                }
            } else if (dice < 65) {
                if (!s.inFlight.empty()) {
                    const size_t i = rng() % s.inFlight.size();
                    EXPECT_TRUE(s.blocks->Used(s.inFlight[i]));
                    s.inFlight.erase(s.inFlight.begin() + static_cast<std::ptrdiff_t>(i));
                }
            } else if (dice < 72) {
                // Killed: nothing goes back, what was out is a gap, and maybe
                // a record was being written.
                s.blocks.reset();
                s.gaps[s.job] += s.inFlight.size();
                s.inFlight.clear();
                if (rng() % 2) {
                    char text[32];
                    std::snprintf(text, sizeof text, "take %u %04X", static_cast<unsigned>(rng() % 20 + 1),
                                  static_cast<unsigned>(0x1220 + rng() % 0x28));
                    const std::string record = text;
                    std::ofstream(station::LedgerFileIn(s.folder), std::ios::binary | std::ios::app)
                        << record.substr(0, 1 + rng() % record.size());
                }
            } else if (dice < 77) {
                finishRuns(s);
                s.blocks->Close();
                s.blocks.reset();
            } else if (dice < 81) {
                line.down = true;
            } else if (dice < 89) {
                line.down = false;
            } else if (dice < 92) {
                line.loseAnswers = true;
            } else if (dice < 96) {
                line.loseAnswers = false;
            } else {
                clock->SleepFor(kRetryAfter);
            }
        }

        // A clean end: everything not out goes back, and what the line still
        // counts as each block's is exactly what went out of it.
        line.down = false;
        line.loseAnswers = false;
        for (Station& s : stations) {
            if (!s.blocks) start(s);
            ASSERT_TRUE(s.blocks);
            finishRuns(s);
            const auto report = s.blocks->Close();
            EXPECT_EQ(report.pending, 0u) << report.message;
            s.blocks.reset();
            std::string error;
            auto ledger = station::SerialLedger::Open(station::LedgerFileIn(s.folder), error);
            ASSERT_TRUE(ledger) << error;
            size_t gaps = 0, expectedGaps = 0;
            for (const auto& [lease, block] : ledger->Blocks()) {
                auto out = block.Numbers(station::SerialState::Used);
                const auto lost = block.Numbers(station::SerialState::Gap);
                gaps += lost.size();
                out.insert(out.end(), lost.begin(), lost.end());
                EXPECT_EQ(line.Held(lease), std::set<uint16_t>(out.begin(), out.end())) << "lease " << lease;
                EXPECT_EQ(block.free, 0u);
            }
            for (const auto& [job, n] : s.gaps) expectedGaps += n;
            EXPECT_EQ(gaps, expectedGaps);
        }
    }
}

}  // namespace
