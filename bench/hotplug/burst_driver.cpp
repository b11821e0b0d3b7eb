/*
 * Plays one burst of plugged mice through a real slot engine on the calling thread and turns what
 * happened into figures. RunBurst puts a counting wrapper between the engine and the caller's
 * backend; devices opened through it are wrapped too, and both write to one Counts. The event loop
 * samples each turn, then the totals are copied out, the slot table is checked and the settled bus
 * is timed. MedianBurst condenses several results of one size, and PrintFigures prints them.
 */
#include "bench/hotplug/burst_driver.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/slot_view.h"
#include "gang_programmer/engine/slot_engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#endif

namespace hotplug {

namespace {

using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Shared by reference between the backend wrapper and its devices, so it must outlive both. The
// atomic members can be counted from another thread; the plain ones have no lock and rely on a
// single thread.
struct Counts {
    std::atomic<int> listings{0};
    std::atomic<int> opens{0};
    std::atomic<int> enterIsp{0};
    std::atomic<size_t> lastListed{0};
    // Window thread only.
    double longestListingMs = 0, longestOpenMs = 0, longestFeatureMs = 0;
    // Counts on past the ten calls that get printed.
    int slowFeatureCalls = 0;

    // RunBurst sets this again just before plugging, so printed end times count from the plug.
    Steady::time_point start = Steady::now();

    // Slow calls are named, to tell where the window thread waited.
    void Feature(Steady::duration d, const char* op, const uint8_t* data, size_t len, const std::string& path) {
        longestFeatureMs = std::max(longestFeatureMs, Ms(d));
        if (d <= std::chrono::seconds(1)) return;
        if (++slowFeatureCalls <= 10)
            std::printf("  slow %s of report %02X %02X (%zu bytes) on %s: %.0f ms, ending at %.0f ms\n", op,
                        len > 0 ? data[0] : 0, len > 1 ? data[1] : 0, len, path.c_str(), Ms(d),
                        Ms(Steady::now() - start));
    }
};

// Counts the enter-ISP requests (report 5, request 0x75) that go out.
class CountingDevice : public hid::Device {
public:
    CountingDevice(std::unique_ptr<hid::Device> inner, Counts& counts) : inner_(std::move(inner)), counts_(counts) {}
    const hid::CollectionInfo& Info() const override { return inner_->Info(); }
    hid::Status SetFeature(const uint8_t* data, size_t len) override {
        // Counted before the call goes down, so a request that fails is included.
        if (data && len >= 2 && data[0] == 0x05 && data[1] == 0x75) ++counts_.enterIsp;
        const auto t = Steady::now();
        hid::Status status = inner_->SetFeature(data, len);
        counts_.Feature(Steady::now() - t, status ? "set" : "failed set", data, len, Info().path);
        return status;
    }
    hid::Status GetFeature(uint8_t* data, size_t len) override {
        const auto t = Steady::now();
        hid::Status status = inner_->GetFeature(data, len);
        // The bytes are looked at after the call, so a slow get is named by what the buffer holds
        // then.
        counts_.Feature(Steady::now() - t, status ? "get" : "failed get", data, len, Info().path);
        return status;
    }
    uintptr_t HandleValue() const override { return inner_->HandleValue(); }

private:
    std::unique_ptr<hid::Device> inner_;
    Counts& counts_;
};

// The backend as the engine sees it, counting listings and opens.
class CountingBackend : public hid::Backend {
public:
    CountingBackend(std::shared_ptr<hid::Backend> inner, Counts& counts) : inner_(std::move(inner)), counts_(counts) {}
    std::vector<hid::CollectionInfo> ListCollections() override {
        const auto t = Steady::now();
        auto list = inner_->ListCollections();
        counts_.longestListingMs = std::max(counts_.longestListingMs, Ms(Steady::now() - t));
        ++counts_.listings;
        counts_.lastListed = list.size();
        return list;
    }
    std::unique_ptr<hid::Device> Open(const std::string& path, hid::Status* why = nullptr) override {
        // Counted before the attempt, so failed opens are included; they are timed as well.
        ++counts_.opens;
        const auto t = Steady::now();
        auto device = inner_->Open(path, why);
        counts_.longestOpenMs = std::max(counts_.longestOpenMs, Ms(Steady::now() - t));
        if (!device) return nullptr;
        return std::make_unique<CountingDevice>(std::move(device), counts_);
    }
    std::unique_ptr<hid::HotplugMonitor> CreateMonitor(const std::string& source) override {
        return inner_->CreateMonitor(source);
    }

private:
    std::shared_ptr<hid::Backend> inner_;
    Counts& counts_;
};

// Drops every repaint. The view needs a screen, but CheckBinding reads the indicator texts from
// the slot table, so nothing has to be drawn.
class QuietScreen : public gang::MainWindowScreen {
public:
    void RepaintIndicator(int) override {}
    void RepaintIndicatorTopLine(int) override {}
    void SetCounterTexts(const std::string&, const std::string&) override {}
    void EnableControl(int, bool) override {}
    void PostBurnDone(bool) override {}
};

// Takes the slot lock itself and holds it for the whole count, so the number describes one state
// of the table.
int BoundSlots(const gang::SlotEngine& engine) {
    const gang::SlotTable& table = engine.Table();
    std::lock_guard<gang::SlotLock> lock(table.slotLock);
    int n = 0;
    for (int i = 0; i < gang::kSlotCount; ++i) n += table.slotBound[i] ? 1 : 0;
    return n;
}

// Slots 1..n bound to n different devices, the others free, and each
// indicator showing its own slot number.
std::string CheckBinding(const gang::SlotEngine& engine, int mice) {
    const gang::SlotTable& table = engine.Table();
    std::lock_guard<gang::SlotLock> lock(table.slotLock);
    std::set<std::string> paths;
    for (int i = 0; i < gang::kSlotCount; ++i) {
        const bool want = i < mice;
        if ((table.slotBound[i] != 0) != want) return "slot " + std::to_string(i + 1) + " bound wrongly";
        if (!want) continue;
        // The set drops duplicates: with 4 mice and two slots on one path it ends with 3 entries,
        // and the size test below fails.
        paths.insert(table.slotDataPath[i]);
        if (table.slotIndicators[i].topText != "Device" + std::to_string(i + 1) + " Arrival")
            return "slot " + std::to_string(i + 1) + " shows \"" + table.slotIndicators[i].topText + "\"";
    }
    if (static_cast<int>(paths.size()) != mice) return "two slots share a device";
    return {};
}

// Waits a few milliseconds at most per call, by design of its timeouts: the caller asks the
// monitor again either way and has a deadline to watch. A negative descriptor can't be polled, so
// the sleep is used then.
void WaitForEvents([[maybe_unused]] hid::HotplugMonitor& monitor) {
#ifndef _WIN32
    if (monitor.PollFd() >= 0) {
        pollfd p{monitor.PollFd(), POLLIN, 0};
        ::poll(&p, 1, 5);
        return;
    }
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

BurstFigures RunBurst(BurstSetup& setup) {
    BurstFigures f;
    f.mice = setup.mice;
    // Order matters: counts, backend, screen and view are declared before the engine, so they are
    // destroyed after it.
    Counts counts;
    auto backend = std::make_shared<CountingBackend>(setup.backend, counts);
    QuietScreen screen;
    const gang::Catalogue catalogue;         // English
    gang::SlotView view(catalogue, screen);  // the window's side: the indicators' texts
    gang::ProductionSettings settings;       // the application-mode mouse's ids by default
    gang::SlotEngine engine(backend, platform::RealClock(), view, settings);
    // The engine takes the view when built and the view needs the engine's table, so the two can
    // only be joined now.
    view.Attach(engine.Table());
    engine.CreateSlotWorkers();  // as the window starts

    const auto t0 = Steady::now();
    counts.start = t0;
    const auto deadline = t0 + setup.limit;
    setup.plugAll();
    // lastBound equal to t0 stands for not all bound yet; the loop and the verdict below both test
    // for it.
    Steady::time_point lastBound = t0, lastHandled = t0;
    // As the main window does: each turn takes every event queued by then.
    while (Steady::now() < deadline) {
        const std::vector<hid::HotplugEvent> events = setup.monitor->TakeEvents();
        if (events.empty()) {
            // Ends the burst before the limit, and only with an empty queue: enough slots must be
            // bound and the engine's count of ISP devices must equal the number of mice. Bound
            // slots alone don't end it.
            if (BoundSlots(engine) >= setup.mice && engine.IspDeviceCount() == setup.mice) break;
            WaitForEvents(*setup.monitor);
            continue;
        }
        // Only the handling is timed; waiting for events stays out of the busy stretch.
        const auto h = Steady::now();
        engine.OnDeviceChanges(events);
        const auto end = Steady::now();
        f.handlers.push_back({counts.lastListed.load(), Ms(end - h)});
        f.longestStretchMs = std::max(f.longestStretchMs, Ms(end - h));
        f.events += static_cast<int>(events.size());
        ++f.turns;
        lastHandled = end;
        // Set once, by the first turn that ends with enough slots bound, while lastHandled moves
        // on with every turn. With turns ending at 40, 70 and 90 ms and the last slot bound in the
        // second, bound is 70 and settled 90.
        if (BoundSlots(engine) >= setup.mice && lastBound == t0) lastBound = end;
    }
    // Copied before the steady phase, whose enumerations go through the same wrapper and would
    // raise these counters.
    f.enumerations = counts.listings;
    f.opens = counts.opens;
    f.enterIspRequests = counts.enterIsp;
    f.longestListingMs = counts.longestListingMs;
    f.longestOpenMs = counts.longestOpenMs;
    f.longestFeatureMs = counts.longestFeatureMs;
    f.featureCallsOverOneSecond = counts.slowFeatureCalls;
    f.firstPlugToLastBoundMs = Ms(lastBound - t0);
    f.firstPlugToSettledMs = Ms(lastHandled - t0);
    if (lastBound == t0) {
        f.problem = "only " + std::to_string(BoundSlots(engine)) + " of " + std::to_string(setup.mice) +
                    " mice bound within " + std::to_string(setup.limit.count()) + " s";
    } else {
        f.problem = CheckBinding(engine, setup.mice);
    }
    f.settled = f.problem.empty();

    // The settled bus: enumerations alone, nothing left to switch or bind.
    if (setup.steadyEnumerations > 0) {
        const auto s = Steady::now();
        for (int i = 0; i < setup.steadyEnumerations; ++i) engine.Binder().EnumerateIspDevices();
        f.steadyEnumerationMs = Ms(Steady::now() - s) / setup.steadyEnumerations;
        f.steadyInterfaces = counts.lastListed;
        std::vector<hid::CollectionInfo> listed;
        const auto l = Steady::now();
        // Goes straight to the caller's backend, past the wrapper, so the counting isn't in the
        // time.
        for (int i = 0; i < setup.steadyEnumerations; ++i) listed = setup.backend->ListCollections();
        f.steadyListingMs = Ms(Steady::now() - l) / setup.steadyEnumerations;
        // The returned device is a temporary destroyed at the end of its statement, so each pass
        // times an open and a close.
        const auto o = Steady::now();
        for (int i = 0; i < setup.steadyEnumerations; ++i)
            for (const auto& c : listed) setup.backend->Open(c.path);
        // Mean per collection: 10 rounds over 20 collections taking 4 ms give 4 / 10 / 20 = 0.02
        // ms. An empty listing would divide by zero, so the figure then stays 0.
        if (!listed.empty())
            f.steadyOpenCloseMs = Ms(Steady::now() - o) / setup.steadyEnumerations / static_cast<double>(listed.size());
    }
    return f;
}

BurstFigures MedianBurst(std::vector<BurstFigures> bursts) {
    if (bursts.empty()) return {};
    std::sort(bursts.begin(), bursts.end(), [](const BurstFigures& a, const BurstFigures& b) {
        return a.firstPlugToSettledMs < b.firstPlugToSettledMs;
    });
    // With 5 bursts this is index 2, the middle one; with 4 it is also index 2, the slower of the
    // middle two. Fields not changed below, such as the handler samples, stay those of this burst.
    BurstFigures median = bursts[bursts.size() / 2];
    median.bursts = static_cast<int>(bursts.size());
    median.fastestSettledMs = bursts.front().firstPlugToSettledMs;
    median.slowestSettledMs = bursts.back().firstPlugToSettledMs;
    for (const BurstFigures& b : bursts) {
        median.longestStretchMs = std::max(median.longestStretchMs, b.longestStretchMs);
        // One failed burst marks the whole size as failed. The first reason found stays, and if
        // the median burst itself failed, its own does.
        if (!b.settled && median.settled) {
            median.settled = false;
            median.problem = b.problem;
        }
    }
    return median;
}

void PrintFigures(std::FILE* out, const std::vector<BurstFigures>& runs) {
    std::fprintf(out, "%5s %7s %6s %7s %6s %9s %14s %16s %11s %s\n", "mice", "events", "turns", "enums", "opens",
                 "enter-ISP", "plug->bound ms", "plug->settled ms", "longest ms", "");
    // Both stay 0 without a settled run of 1 mouse, and the ratios are then left out.
    double one = 0, oneSettled = 0;
    for (const auto& r : runs) {
        if (r.mice == 1 && r.settled) {
            one = r.firstPlugToLastBoundMs;
            oneSettled = r.firstPlugToSettledMs;
        }
        std::fprintf(out, "%5d %7d %6d %7d %6d %9d %14.1f %16.1f %11.1f %s\n", r.mice, r.events, r.turns,
                     r.enumerations, r.opens, r.enterIspRequests, r.firstPlugToLastBoundMs, r.firstPlugToSettledMs,
                     r.longestStretchMs, r.settled ? "" : ("NOT SETTLED: " + r.problem).c_str());
    }
    std::fprintf(out,
                 "  (bound: the last slot bound; settled: the last queued event handled; turns: turns of\n"
                 "   the window thread that handled events, each taking every event queued by then;\n"
                 "   longest: the window thread's longest busy stretch, one turn, of every burst of that\n"
                 "   size; goal: 50 ms or less)\n");
    // Settled times are divided by the settled time of 1 mouse and bound times by its bound time:
    // 220 ms against 100 ms prints 2.20.
    if (one > 0) {
        for (const auto& r : runs)
            if (r.mice > 1 && r.settled)
                std::fprintf(out,
                             "  %d mice settled in %.2f times the time of 1 (goal: 2.5 or less), bound in %.2f times\n",
                             r.mice, r.firstPlugToSettledMs / oneSettled, r.firstPlugToLastBoundMs / one);
    }
    double longest = 0;
    for (const auto& r : runs) {
        longest = std::max(longest, r.longestStretchMs);
        if (r.bursts > 1)
            std::fprintf(out, "  %d mice, %d bursts: settled in %.1f to %.1f ms\n", r.mice, r.bursts,
                         r.fastestSettledMs, r.slowestSettledMs);
    }
    std::fprintf(out, "  longest busy stretch of the window thread: %.1f ms (goal: 50 ms or less)\n", longest);

    std::fprintf(out, "\nSlowest single calls of the window thread\n  %5s %12s %12s %12s %16s\n", "mice", "listing ms",
                 "open ms", "feature ms", "feature > 1 s");
    for (const auto& r : runs)
        std::fprintf(out, "  %5d %12.2f %12.2f %12.2f %16d\n", r.mice, r.longestListingMs, r.longestOpenMs,
                     r.longestFeatureMs, r.featureCallsOverOneSecond);

    std::fprintf(out, "\nTime per enumeration against the interfaces present\n");
    std::fprintf(out, "  settled (enumeration alone; its listing; one open and close):\n  %10s %10s %16s %12s %14s\n",
                 "interfaces", "ms", "us per interface", "listing ms", "open+close us");
    // Runs without a steady phase have 0 interfaces, and skipping them avoids a division by zero.
    // 0.5 ms over 25 interfaces prints as 20.0 us each.
    for (const auto& r : runs)
        if (r.steadyInterfaces > 0)
            std::fprintf(out, "  %10zu %10.3f %16.1f %12.3f %14.1f\n", r.steadyInterfaces, r.steadyEnumerationMs,
                         1000.0 * r.steadyEnumerationMs / static_cast<double>(r.steadyInterfaces), r.steadyListingMs,
                         1000.0 * r.steadyOpenCloseMs);
    // During the bursts, whole turns (they also send enter-ISP requests and
    // read times-left records), by listing size.
    std::vector<std::pair<size_t, std::pair<double, int>>> by;
    // Groups the turns of all runs by listing size, adding up time and count. A row from
    // MedianBurst brings only its chosen burst's turns.
    for (const auto& r : runs)
        for (const auto& h : r.handlers) {
            auto it = std::find_if(by.begin(), by.end(), [&](const auto& e) { return e.first == h.interfaces; });
            if (it == by.end()) {
                by.push_back({h.interfaces, {0.0, 0}});
                // push_back may move the elements, which makes the old iterator unusable, so it is
                // fetched anew.
                it = by.end() - 1;
            }
            it->second.first += h.ms;
            ++it->second.second;
        }
    // Pairs compare by their first member and each size occurs once, so this sorts by interface
    // count.
    std::sort(by.begin(), by.end());
    std::fprintf(out, "  during the bursts (whole turns):\n  %10s %8s %10s\n", "interfaces", "turns", "mean ms");
    for (const auto& [n, sum] : by) std::fprintf(out, "  %10zu %8d %10.3f\n", n, sum.second, sum.first / sum.second);
}

}  // namespace hotplug
