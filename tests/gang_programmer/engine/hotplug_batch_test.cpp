// Hot-plug events handled as the window handles them: every event queued
// when it turns to them, together. A burst costs one enumeration per turn,
// and the binding rules hold whatever lands in one turn.
#include "engine_fixture.h"
#include "gang_programmer/engine/rv31k508_wire.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace gang;
using namespace enginetest;

namespace {

// A bench and an engine without workers (nothing runs here), with the
// window's monitor.
struct BurstBench {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::NoLatency()};
    RecordingPort port;
    Catalogue catalogue;
    SlotView view{catalogue, port};
    ProductionSettings settings;
    SlotEngine engine{bench.Bus(), clock, view, settings};
    std::unique_ptr<hid::HotplugMonitor> monitor = bench.Bus()->CreateMonitor();

    BurstBench() {
        view.Attach(engine.Table());
        port.table = &engine.Table();
    }

    // One turn of the window: every queued event at once. Returns them.
    std::vector<hid::HotplugEvent> Turn() {
        std::vector<hid::HotplugEvent> events = monitor->TakeEvents();
        engine.OnDeviceChanges(events);
        return events;
    }

    // The ISP-mode data collections present, in listing order.
    std::vector<std::string> IspDataPaths() const {
        std::vector<std::string> paths;
        for (const auto& c : bench.Bus()->ListCollections())
            if (c.vendorId == kIspVendorId && c.productId == kIspProductId &&
                c.featureReportLength == kDataReportLength)
                paths.push_back(c.path);
        return paths;
    }

    // Slot -> data path of every bound slot.
    std::map<int, std::string> Bound() const {
        std::lock_guard<SlotLock> lock(engine.Table().slotLock);
        std::map<int, std::string> bound;
        for (int i = 0; i < kSlotCount; ++i)
            if (engine.Table().slotBound[i]) bound[i] = engine.Table().slotDataPath[i];
        return bound;
    }
};

// What one turn did to the slots, against the rules: a device keeps its slot
// while present; a removal frees its slot; the devices bound in the turn are
// the arrivals, in listing order, on the lowest free slots (those freed in
// the same turn included). Returns the first broken rule, empty when none.
std::string CheckTurn(const std::map<int, std::string>& before, const std::map<int, std::string>& after,
                      const std::vector<std::string>& presentBefore, const std::vector<std::string>& listing,
                      const std::vector<hid::HotplugEvent>& events) {
    const auto has = [](const std::vector<std::string>& v, const std::string& p) {
        return std::find(v.begin(), v.end(), p) != v.end();
    };
    const bool arrival = std::any_of(events.begin(), events.end(),
                                     [](const auto& e) { return e.kind == hid::HotplugEvent::Kind::Arrival; });
    const bool removal = std::any_of(events.begin(), events.end(),
                                     [](const auto& e) { return e.kind == hid::HotplugEvent::Kind::Removal; });
    std::set<std::string> seen;
    for (const auto& [slot, path] : after)
        if (!seen.insert(path).second) return path + " bound twice";

    std::set<int> kept;
    for (const auto& [slot, path] : before) {
        const auto it = after.find(slot);
        const bool stays = it != after.end() && it->second == path;
        if (has(listing, path) && !stays) return path + " left slot " + std::to_string(slot + 1) + " while present";
        if (!has(listing, path) && removal && stays)
            return "slot " + std::to_string(slot + 1) + " kept a removed device";
        if (stays) kept.insert(slot);
    }

    // The new bindings, in listing order, take the lowest free slots.
    std::vector<std::pair<size_t, int>> fresh;  // listing index, slot
    for (const auto& [slot, path] : after) {
        if (kept.count(slot)) continue;
        const auto at = std::find(listing.begin(), listing.end(), path);
        if (at == listing.end()) return "slot " + std::to_string(slot + 1) + " bound to a device not present";
        fresh.emplace_back(static_cast<size_t>(at - listing.begin()), slot);
    }
    if (!fresh.empty() && !arrival) return "a turn without an arrival bound a device";
    std::sort(fresh.begin(), fresh.end());
    int expected = 0;
    for (const auto& [index, slot] : fresh) {
        while (kept.count(expected)) ++expected;
        if (slot != expected)
            return listing[index] + " took slot " + std::to_string(slot + 1) + ", the lowest free was " +
                   std::to_string(expected + 1);
        ++expected;
    }
    // Every device present before the turn that is still present is bound
    // after a turn with an arrival (those that came during it wait for their
    // own events).
    if (arrival)
        for (const std::string& path : presentBefore)
            if (has(listing, path) && !seen.count(path)) return path + " left unbound";
    return {};
}

// Calls that can only all go on when they happen at the same time: each
// waits (a bounded while) until every one has arrived.
struct Meeting {
    explicit Meeting(int n) : expected(n) {}
    void Arrive() {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        if (cv.wait_for(lock, std::chrono::seconds(2), [&] { return arrived >= expected; })) ++together;
    }
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0, together = 0;
    const int expected;
};

}  // namespace

// The devices of a burst are talked to side by side: the enter-ISP requests
// of the application-mode mice, then the times-left reads of what they
// became, each device answering its own.
TEST(HotplugBatch, BurstTalksToItsDevicesSideBySide) {
    BurstBench b;
    constexpr int kMice = 6;
    Meeting switches(kMice), records(kMice);
    // Every mouse, in either mode, meets the others at its first report.
    b.bench.Bus()->SetLatency([&](sim::Exchange::Op, size_t len) {
        thread_local const void* met = nullptr;
        Meeting& meeting = len == kCommandReportLength && b.engine.IspDeviceCount() == 0 ? switches : records;
        if (met != &meeting) {
            met = &meeting;
            meeting.Arrive();
        }
        return platform::Duration{0};
    });
    b.bench.PlugMany(kMice, true);
    while (!b.Turn().empty()) {}
    EXPECT_EQ(switches.together, kMice);
    EXPECT_EQ(records.together, kMice);
    EXPECT_EQ(b.Bound().size(), static_cast<size_t>(kMice));
}

// Sixteen application-mode mice plugged at once: 96 events, two turns, two
// enumerations (one sends every enter-ISP request, one binds every ISP-mode
// mouse), each mouse switched once, slots 1..16 in listing order.
TEST(HotplugBatch, BurstOfSixteenApplicationMiceTakesTwoEnumerations) {
    BurstBench b;
    int opens = 0;
    b.bench.Bus()->SetOpenLatency([&](size_t) {
        ++opens;
        return platform::Duration{0};
    });
    const auto apps = b.bench.PlugMany(16, true);
    size_t events = 0;
    int turns = 0;
    while (const size_t n = b.Turn().size()) {
        events += n;
        ++turns;
    }
    EXPECT_EQ(events, 96u);  // 32 arrivals, 32 removals, 32 ISP-mode arrivals
    EXPECT_EQ(turns, 2);
    // The first enumeration opens the 32 application-mode collections, the
    // second the 32 ISP-mode ones and each data collection once more for its
    // times-left record.
    EXPECT_EQ(opens, 32 + 32 + 16);
    EXPECT_EQ(b.engine.IspDeviceCount(), 16);
    const auto bound = b.Bound();
    const auto listing = b.IspDataPaths();
    ASSERT_EQ(bound.size(), 16u);
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(bound.at(i), listing[static_cast<size_t>(i)]) << "slot " << i + 1;
        EXPECT_EQ(b.bench.App(apps[static_cast<size_t>(i)])->EnterIspCount(), 1);
        EXPECT_EQ(b.engine.Table().CopyIndicator(i).topText, "Device" + std::to_string(i + 1) + " Arrival");
    }
}

// Seeded random plugs and pulls of both kinds, with the events handed over
// at random points, as bursts of every mix: each turn keeps the binding
// rules, and once quiet every ISP-mode mouse present is bound exactly once
// and every application-mode mouse was told to switch.
TEST(HotplugBatch, RandomMixedBurstsKeepTheBindingRules) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        BurstBench b;
        std::mt19937 random(seed);
        const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
        std::set<sim::PlugId> apps, pulled;
        bool broken = false;
        const auto turn = [&] {
            const auto before = b.Bound();
            const auto presentBefore = b.IspDataPaths();
            const auto events = b.Turn();
            const std::string problem = CheckTurn(before, b.Bound(), presentBefore, b.IspDataPaths(), events);
            if (!problem.empty()) {
                ADD_FAILURE() << problem << " (after " << events.size() << " events)";
                broken = true;
            }
            return !events.empty();
        };
        for (int step = 0; step < 60 && !broken; ++step) {
            const auto plugged = b.bench.Bus()->PluggedIds();
            if (chance(15)) {
                turn();
            } else if (chance(35) && !plugged.empty()) {
                const sim::PlugId id = plugged[random() % plugged.size()];
                b.bench.Unplug(id);
                pulled.insert(id);
            } else if (plugged.size() < static_cast<size_t>(kSlotCount)) {
                if (chance(50)) {
                    sim::IspMouseOptions options;
                    options.timesLeft = static_cast<int>(random() % 9);
                    b.bench.PlugIsp(options);
                } else {
                    apps.insert(b.bench.PlugApp());
                }
            }
        }
        while (!broken && turn()) {}
        if (broken) continue;

        const auto bound = b.Bound();
        const auto listing = b.IspDataPaths();
        EXPECT_EQ(bound.size(), listing.size());
        for (const std::string& path : listing)
            EXPECT_TRUE(std::any_of(bound.begin(), bound.end(), [&](const auto& s) { return s.second == path; }))
                << path << " not bound";
        for (sim::PlugId app : apps)
            EXPECT_TRUE(pulled.count(app) || b.bench.IspOf(app) != 0) << "application-mode plug " << app;
    }
}

// The times-left record is read before the slot is taken, without the slot
// lock: a worker's stop check never waits for a device.
TEST(HotplugBatch, TimesLeftRecordIsReadWithoutTheSlotLock) {
    BurstBench b;
    const sim::PlugId id = b.bench.PlugIsp();
    int reports = 0, lockedDuringReport = 0;
    b.bench.Bus()->SetFault(id, [&](const sim::FaultContext&) {
        ++reports;
        bool lockFree = false;
        std::thread([&] {
            lockFree = b.engine.Table().slotLock.try_lock();
            if (lockFree) b.engine.Table().slotLock.unlock();
        }).join();
        if (!lockFree) ++lockedDuringReport;
        return sim::FaultAction::Pass;
    });
    b.Turn();
    EXPECT_EQ(reports, 2);  // the record's request and its answer
    EXPECT_EQ(lockedDuringReport, 0);
    EXPECT_EQ(b.engine.Table().CopyIndicator(0).bottomText, "TimesLeft:8");
}
