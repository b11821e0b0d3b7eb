/*
 * Plays a seeded random sequence of operator and device actions against a slot engine on a
 * simulated bench, and after each one compares buttons, counters, slots and devices with a record
 * the driver keeps itself. In stepped mode the workers park at their waits, the driver lets them
 * go one at a time, and Quiesce brings them to rest before the checks read anything. With real
 * threads the workers run freely on a fast clock and only the checks that tolerate this are made.
 * The engine is driven either directly through a slot view or through a window built by a factory.
 * Finish lets the remaining runs end and balances the totals; broken rules are collected in the
 * result rather than thrown.
 */
#include "harness/gang/operator_driver.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/main_window_ids.h"
#include "gang_programmer/engine/serial_allocator.h"
#include "gang_programmer/engine/slot_engine.h"
#include "sim/mouse/simulated_bench.h"
#include "harness/gang/recording_port.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace harness {

using namespace gang;
using Change = SlotEngine::DeviceChange;

namespace {

// The values index kActionNames and both weight tables, so a new action needs an entry at the same
// position in all three, before ActionCount.
enum Action {
    DoubleClickSlot,
    StartAllButton,
    RefreshButton,
    SettingsOk,
    SettingsCancel,
    ExitAttempt,
    PlugIsp,
    PlugApp,
    Unplug,
    Replug,
    DeliverHotplug,
    HandleDone,
    LetWorkerGo,
    InjectFault,
    OtherDeviceChange,
    ActionCount
};

const char* const kActionNames[] = {"double-click", "Start All",    "Refresh",     "Settings OK", "Settings cancel",
                                    "exit attempt", "plug ISP",     "plug app",    "unplug",      "replug",
                                    "hot-plug",     "done message", "worker step", "fault",       "other change"};
// Checks the names only. A weight table with too few entries still compiles, and its last actions
// get weight 0.
static_assert(sizeof kActionNames / sizeof kActionNames[0] == ActionCount);

// Stepped-mode weights: worker steps dominate so that runs get somewhere.
const int kWeights[ActionCount] = {10, 3, 2, 1, 1, 2, 4, 2, 3, 2, 8, 6, 40, 2, 1};
// The window hands every device event to the engine itself.
const int kWindowWeights[ActionCount] = {10, 3, 2, 1, 1, 2, 4, 2, 3, 2, 8, 6, 40, 2, 0};

// Real waits divided by 1000.
class FastClock : public platform::Clock {
public:
    // Scaled up by the factor the sleeps are scaled down by, so that measured time agrees with
    // them: a 2000 ms sleep takes 2 ms and moves Now by about 2000 ms.
    platform::Duration Now() override { return platform::RealClock()->Now() * 1000; }
    void SleepFor(platform::Duration d) override { platform::RealClock()->SleepFor(d / 1000); }
};

// Parks every positive wait of a thread other than the driver's until the
// driver lets that wait go.
struct Parking {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> waiting;  // tickets, in the order they parked
    uint64_t next = 0;
    // Once set it stays set, and later calls to Park return at once.
    bool open = false;
    std::thread::id driver;

    void Park() {
        std::unique_lock<std::mutex> lock(m);
        if (open) return;
        // A thread waits for its own ticket to vanish, not for a position, because positions
        // shift. With tickets 4, 5 and 6 parked, Release(1) drops 5; ticket 6 moves to index 1 but
        // its thread waits on.
        const uint64_t ticket = next++;
        waiting.push_back(ticket);
        cv.notify_all();
        cv.wait(lock, [&] { return open || std::find(waiting.begin(), waiting.end(), ticket) == waiting.end(); });
    }
    size_t Parked() {
        std::lock_guard<std::mutex> lock(m);
        return waiting.size();
    }
    void Release(size_t index) {
        std::lock_guard<std::mutex> lock(m);
        // The ticket goes here, not when the thread wakes, so Parked() drops at once and Quiesce
        // cannot mistake a worker just let go for one at rest. An index past the end releases
        // nothing.
        if (index < waiting.size()) waiting.erase(waiting.begin() + static_cast<long>(index));
        // All waiters share one condition variable, so all must be woken for the right one to see
        // that its ticket is gone.
        cv.notify_all();
    }
    void OpenAll() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        waiting.clear();
        cv.notify_all();
    }
};

class Driver {
public:
    Driver(const OperatorRunOptions& options, const OperatorWindowFactory& window)
        : options_(options), rng_(options.seed), parking_(std::make_shared<Parking>()) {
        result_.seed = options.seed;
        result_.actionCounts.assign(ActionCount, 0);
        if (options.realThreads) {
            clock_ = std::make_shared<FastClock>();
        } else {
            vclock_ = std::make_shared<platform::VirtualClock>();
            clock_ = vclock_;
            // Set before the hook is installed and not changed afterwards, which lets the hook
            // read it without the lock. The driver's own waits must not park, as nobody else would
            // release them.
            parking_->driver = std::this_thread::get_id();
            vclock_->SetSleepHook([p = parking_](platform::Duration d) {
                if (d.count() > 0 && std::this_thread::get_id() != p->driver) p->Park();
            });
        }
        bench_ = std::make_unique<sim::SimulatedBench>(clock_, sim::NoLatency());
        monitor_ = bench_->Bus()->CreateMonitor();

        // The process id keeps parallel test processes apart, and the counter keeps several
        // drivers in one process apart, so no driver deletes another's directory.
        static std::atomic<int> n{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("operator_runs_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        std::filesystem::create_directories(dir_);
        settings_.firmwarePath = (dir_ / "fw.hex").string();
        std::vector<uint8_t> image(1536);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
        image[0] = 0xC3;
        if (std::FILE* f = std::fopen((dir_ / "fw.bin").string().c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), f);
            std::fclose(f);
        }
        settings_.autoIncrease = true;

        if (window) {
            window_ = window({bench_->Bus(), clock_, dir_.string(), settings_.firmwarePath, &port_});
            // The table belongs to the window's engine, so the port can be pointed at it only
            // after the factory has returned.
            port_.table = &Engine().Table();
            window_->ProcessEvents();
            DiscardWindowEvents();
        } else {
            // The engine needs the view and the view needs the engine's table, hence construction
            // first and Attach afterwards.
            engine_ = std::make_unique<SlotEngine>(bench_->Bus(), clock_, view_, settings_);
            view_.Attach(engine_->Table());
            port_.table = &Engine().Table();
            std::array<SlotRect, kSlotCount> rects;
            for (int i = 0; i < kSlotCount; ++i) {
                const int x = (i % 4) * 110, y = (i / 4) * 130;
                // Four slots to a row: slot 5 gets x = 110, y = 130 and the rectangle 110, 130,
                // 210, 250. DoubleClickSlot in Do aims with the same steps, so the two must change
                // together.
                rects[i] = {x, y, x + 100, y + 120};
            }
            view_.SetSlotRects(rects);
            engine_->SeedSerials(1);
            engine_->CreateSlotWorkers();
            engine_->InitialEnumeration();
            engine_->BindArrivedDevices();
        }
        SnapshotBindings();
    }

    ~Driver() {
        // Parked workers are let go before the window and the engine are destroyed, since a worker
        // left in the hook would never return from its wait. The directory goes last, when nothing
        // here uses its files any more.
        parking_->OpenAll();
        if (vclock_) vclock_->SetSleepHook({});
        window_.reset();
        engine_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    OperatorRunResult Run() {
        const int* weights = window_ ? kWindowWeights : kWeights;
        int totalWeight = 0;
        for (int a = 0; a < ActionCount; ++a) totalWeight += weights[a];
        for (int step = 0; step < options_.steps && !result_.deadlock; ++step) {
            // Weighted choice: each weight is subtracted until the rest falls inside one. A pick
            // of 12 passes the double-click's 10, leaves 2, and lands in Start All's 3. An action
            // of weight 0 is never chosen.
            int pick = Uniform(0, totalWeight - 1);
            int action = 0;
            while (pick >= weights[action]) pick -= weights[action++];
            ++result_.actionCounts[action];
            Do(static_cast<Action>(action));
            // Raised after the action, so a violation found inside Do carries a number one lower
            // than one CheckStep finds for the same action.
            ++result_.steps;
            if (options_.realThreads)
                std::this_thread::sleep_for(std::chrono::microseconds(Uniform(0, 1500)));
            else
                Quiesce();
            CheckStep(kActionNames[action]);
        }
        Finish();
        return result_;
    }

private:
    SlotEngine& Engine() { return window_ ? window_->Engine() : *engine_; }
    bool IsEnabled(int id) { return window_ ? window_->IsEnabled(id) : port_.IsEnabled(id); }

    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(int percent) { return Uniform(0, 99) < percent; }

    void Violation(const std::string& what) {
        // Keeps the first 20 only, because one broken rule tends to show up again at every later
        // step.
        if (result_.violations.size() < 20)
            result_.violations.push_back("step " + std::to_string(result_.steps) + ": " + what);
    }

    std::array<uint8_t, kSlotCount> Busy() {
        // Returns a copy taken under the lock, so that callers can go through the flags without
        // holding it.
        std::lock_guard<SlotLock> lock(Engine().Table().slotLock);
        return Engine().Table().workerBusy;
    }
    int BusyCount() {
        int n = 0;
        // Adds the flags themselves, which counts workers as long as a busy flag is exactly 1.
        for (uint8_t b : Busy()) n += b;
        return n;
    }

    // Waits until every busy worker is parked, and for the done message a
    // last settling worker posts. False (a deadlock) after 10 s.
    void Quiesce() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int busy = BusyCount();
            // With three workers parked and one let go, the counts are 3 busy and 2 parked until
            // it either parks again (3 and 3) or settles (2 and 2). Both ends count as rest.
            if (static_cast<size_t>(busy) == parking_->Parked()) {
                // Only the change from some busy workers to none adds an expected message. Three
                // runs that end in three different steps therefore add one, at the last of them.
                if (lastBusy_ > 0 && busy == 0) ++expectedDone_;
                lastBusy_ = busy;
                break;
            }
            if (std::chrono::steady_clock::now() > limit) {
                result_.deadlock = true;
                Violation("no progress: " + std::to_string(busy) + " workers busy, " +
                          std::to_string(parking_->Parked()) + " waiting");
                return;
            }
            std::this_thread::yield();
        }
        // The busy flag may be clear before the last worker's message has been recorded, so the
        // count is waited for instead of being read once.
        if (!port_.WaitDone(expectedDone_, std::chrono::seconds(10)) && expectedDone_ > 0) {
            result_.deadlock = true;
            Violation("done message missing");
        }
    }

    // Records which device each slot holds; a new binding has not been
    // started yet.
    void SnapshotBindings() {
        std::lock_guard<SlotLock> lock(Engine().Table().slotLock);
        for (int i = 0; i < kSlotCount; ++i) {
            const std::string& path = Engine().Table().slotDataPath[i];
            // A changed path means a new binding. The started flag is cleared with it, because a
            // start of the previous device says nothing about this one.
            if (path != boundPath_[i]) {
                boundPath_[i] = path;
                startedSinceBind_[i] = false;
            }
        }
    }

    void LearnPaths() {
        // Two paths are stored per plugged device. Entries of unplugged devices are kept, so a
        // slot that still holds such a path can be traced to its device, but a device must be
        // learnt while it is still plugged in.
        for (sim::PlugId id : bench_->Bus()->PluggedIds())
            for (int c = 0; c < 2; ++c) pathToPlug_[bench_->Bus()->PathOf(id, c)] = id;
    }

    // A start action, with the lock held so that no worker settles before
    // the starts are counted.
    template <class F>
    void Starting(F start, bool startAllOff = false) {
        // SnapshotBindings, and the table accesses start() may make, take this lock again on the
        // same thread, so SlotLock has to allow nested locking.
        std::lock_guard<SlotLock> lock(Engine().Table().slotLock);
        // Comes before the start, so that a device bound since the last snapshot has its flag
        // cleared first. Done afterwards, it would wipe the flag set below.
        SnapshotBindings();
        const auto before = Engine().Table().workerBusy;
        start();
        const auto& after = Engine().Table().workerBusy;
        for (int i = 0; i < kSlotCount; ++i) {
            // A start is a flag that goes from clear to set. A slot that was already busy is
            // passed over, since a click there does not begin a new run.
            if (before[i] || !after[i]) continue;
            if (startAllOff) Violation("a click on the disabled Start All started slot " + std::to_string(i + 1));
            ++result_.runs;
            startedSinceBind_[i] = true;
            LearnPaths();
            auto it = pathToPlug_.find(Engine().Table().slotDataPath[i]);
            // Each counted start allows its device one erase; CheckErases compares the two
            // numbers.
            if (it != pathToPlug_.end()) ++accepted_[it->second];
        }
    }

    void Do(Action action) {
        switch (action) {
        case DoubleClickSlot: {
            // Mostly on a bound slot, now and then on any.
            int slot = Uniform(0, kSlotCount - 1);
            if (Chance(80)) {
                std::vector<int> bound;
                std::lock_guard<SlotLock> lock(Engine().Table().slotLock);
                for (int i = 0; i < kSlotCount; ++i)
                    if (Engine().Table().slotBound[i]) bound.push_back(i);
                // With no slot bound, the random slot drawn above stands.
                if (!bound.empty()) slot = bound[static_cast<size_t>(Uniform(0, int(bound.size()) - 1))];
            }
            if (window_) {
                Starting([&] { window_->DoubleClickSlot(slot); });
                break;
            }
            // A point inside the slot's rectangle, so that the click also passes through the
            // view's hit test: slot 5 gives 160, 190, within 110 to 210 and 130 to 250.
            const int x = (slot % 4) * 110 + 50, y = (slot / 4) * 130 + 60;
            Starting([&] {
                if (const int at = view_.SlotAt(x, y); at >= 0) engine_->StartOrStop(at);
            });
            break;
        }
        case StartAllButton:
            // The window is clicked even when the button is disabled. Its state is read before the
            // click and handed to Starting, which then reports any run that begins.
            if (window_)
                Starting([&] { window_->ClickButton(IdStartAll); }, !window_->IsEnabled(IdStartAll));
            else if (port_.IsEnabled(IdStartAll))
                Starting([&] { engine_->StartAll(); });
            break;
        case RefreshButton:
            if (window_ || port_.IsEnabled(IdRefresh)) {
                LearnPaths();
                if (window_)
                    window_->ClickButton(IdRefresh);
                else
                    engine_->Refresh();
                SnapshotBindings();
            }
            break;
        case SettingsOk:
        case SettingsCancel:
            if (window_) {
                // Both are read before the call, as the answer has to be judged by the state the
                // click met. The workers are parked, so neither changes in between.
                const bool offered = window_->IsEnabled(IdSettings), busy = BusyCount() != 0;
                const bool opened = window_->Settings(action == SettingsOk, Uniform(0, 3));
                if (opened && busy) Violation("the settings dialog opened while a worker is busy");
                if (opened != offered) Violation(offered ? "Settings did not open" : "the disabled Settings opened");
            } else if (action == SettingsOk && port_.IsEnabled(IdSettings)) {
                if (BusyCount() != 0) Violation("Settings offered while a worker is busy");
                settings_.sensorDirection = Uniform(0, 1);
            } else if (action == SettingsCancel && port_.IsEnabled(IdExit) && BusyCount() != 0) {
                Violation("exit offered while a worker is busy");
            }
            break;
        case ExitAttempt:
            if (window_) {
                TryToEndWindow();
                break;
            }
            if (port_.IsEnabled(IdExit) && BusyCount() != 0) Violation("exit offered while a worker is busy");
            break;
        case PlugIsp: {
            sim::IspMouseOptions o;
            // Of 100 devices about 15 get 0, 15 get 1 and 70 get 8, so that the low values turn up
            // without dominating the sequence.
            o.timesLeft = Chance(30) ? Uniform(0, 1) : 8;
            bench_->PlugIsp(o);
            break;
        }
        case PlugApp: {
            sim::AppMouseOptions o;
            o.isp.timesLeft = Chance(20) ? 0 : 8;
            bench_->PlugApp(o);
            break;
        }
        case Unplug:
        case Replug: {
            const auto ids = bench_->Bus()->PluggedIds();
            if (ids.empty()) break;
            bench_->Unplug(ids[static_cast<size_t>(Uniform(0, int(ids.size()) - 1))]);
            // The replacement is a new ISP device with default options, whichever kind was pulled
            // out.
            if (action == Replug) bench_->PlugIsp();
            break;
        }
        case DeliverHotplug: {
            if (window_) {
                WindowEvents();
                break;
            }
            // As the window does: every queued event at once.
            for (auto& e : monitor_->TakeEvents()) events_.push_back(e);
            if (events_.empty()) break;
            // Learnt before the engine sees the events, so that the paths of devices it binds now
            // are known when a start is counted.
            LearnPaths();
            engine_->OnDeviceChanges(TakeQueuedEvents());
            SnapshotBindings();
            break;
        }
        case HandleDone: {
            if (window_) {
                WindowEvents();
                break;
            }
            const auto done = port_.Done();
            // One message per pick. Those left over keep doneHandled_ below the number posted, and
            // CheckStep then does not yet insist that Exit is enabled.
            if (doneHandled_ < done.size()) engine_->OnBurnDone(done[doneHandled_++]);
            break;
        }
        case LetWorkerGo: {
            const size_t n = parking_->Parked();
            // Any parked worker may be chosen, not just the oldest, so that the seed also varies
            // the order in which the runs overlap.
            if (n) parking_->Release(static_cast<size_t>(Uniform(0, int(n) - 1)));
            break;
        }
        case InjectFault: {
            const auto ids = bench_->Bus()->PluggedIds();
            if (ids.empty()) break;
            const sim::PlugId id = ids[static_cast<size_t>(Uniform(0, int(ids.size()) - 1))];
            // Remembered for Finish, which leaves faulted devices out of the serial number check.
            faulted_.insert(id);
            const int at = Uniform(1, 40);
            const sim::FaultAction what = Chance(50) ? sim::FaultAction::Reject : sim::FaultAction::Unplug;
            // The count is shared by all copies of the callback. With at = 3, calls 1 and 2 pass,
            // call 3 returns the fault, and every later call passes, so the fault strikes once at
            // most.
            auto seen = std::make_shared<std::atomic<int>>(0);
            bench_->Bus()->SetFault(id, [at, what, seen](const sim::FaultContext&) {
                return ++*seen == at ? what : sim::FaultAction::Pass;
            });
            break;
        }
        case OtherDeviceChange:
            // There is no engine_ when a window is used; the window table also gives this action
            // weight 0.
            if (engine_) engine_->OnDeviceChange(Change::Other);
            break;
        case ActionCount:
            break;
        }
    }

    // Lets the window's event loop run: its device events, done messages
    // and whatever the workers handed to it.
    void WindowEvents() {
        // Paths are learnt before the window handles its events and bindings are compared
        // afterwards, the same order as in the direct case.
        LearnPaths();
        window_->ProcessEvents();
        DiscardWindowEvents();
        SnapshotBindings();
    }
    std::vector<hid::HotplugEvent> TakeQueuedEvents() {
        std::vector<hid::HotplugEvent> events(events_.begin(), events_.end());
        events_.clear();
        return events;
    }

    // The window drained its own monitor; the driver's copy of the events is
    // only there to tell that some are pending.
    void DiscardWindowEvents() {
        monitor_->TakeEvents();
        events_.clear();
        // The event loop has just run, so every message posted so far counts as handled.
        doneHandled_ = port_.Done().size();
    }

    // Esc, Exit or a close request: refused exactly while a worker is busy
    // (Exit also while its button is disabled).
    void TryToEndWindow() {
        const auto way = static_cast<OperatorWindow::ExitWay>(Uniform(0, OperatorWindow::ExitWayCount - 1));
        const bool busy = BusyCount() != 0, exitOn = window_->IsEnabled(IdExit);
        static const char* const kWays[] = {"Esc", "Exit", "close"};
        const std::string how = kWays[way];
        const bool ended = window_->ExitAttempt(way);
        // A successful attempt is only counted, and the sequence goes on with the same window.
        if (ended) ++result_.windowEnds;
        if (ended && busy) Violation(how + " ended the window while a worker is busy");
        // Exit may also be refused with all workers idle while its button is still disabled, for
        // instance before the done message has been handled. Esc and a close request have no such
        // excuse.
        const bool expected = way == OperatorWindow::ExitButton ? exitOn && !busy : !busy;
        if (!ended && expected) Violation(how + " refused with every worker idle");
    }

    void CheckStep(const char* action) {
        const std::string after = std::string(" (after ") + action + ")";
        // Read before the busy flags. With real threads a worker may settle between the two reads,
        // but runs are started from this thread, so an enabled button beside a busy flag is a real
        // violation and no accident of timing.
        const bool exitOn = IsEnabled(IdExit), settingsOn = IsEnabled(IdSettings), refreshOn = IsEnabled(IdRefresh),
                   startAllOn = IsEnabled(IdStartAll);
        std::array<uint8_t, kSlotCount> busy, bound;
        std::array<int32_t, kSlotCount> state;
        std::array<SlotIndicator, kSlotCount> ind;
        std::array<std::string, kSlotCount> path;
        {
            // All five arrays are copied under one lock so that they describe the same moment.
            std::lock_guard<SlotLock> lock(Engine().Table().slotLock);
            busy = Engine().Table().workerBusy;
            bound = Engine().Table().slotBound;
            state = Engine().Table().slotRunState;
            ind = Engine().Table().slotIndicators;
            path = Engine().Table().slotDataPath;
        }
        bool anyBusy = false;
        for (uint8_t b : busy) anyBusy = anyBusy || b;
        if (anyBusy && (exitOn || settingsOn || refreshOn || startAllOn))
            Violation("a button is enabled while a worker is busy" + after);
        // What follows compares exact states and counts, which only holds while every busy worker
        // is parked.
        if (options_.realThreads) return;

        // Everything the window would have handled by now: the buttons
        // follow the workers exactly, the counts shown are the counted ones.
        if (window_)
            for (auto& e : monitor_->TakeEvents()) events_.push_back(e);
        // Nothing is pending. With two messages posted and one handled this is false, and a
        // disabled Exit button is still in order.
        const bool settled = events_.empty() && doneHandled_ == port_.Done().size() && !(window_ && window_->Queued());
        if (!anyBusy && settled && !exitOn) Violation("exit refused with every worker idle" + after);
        if (window_ && settled) {
            CheckCounterTexts(after);
            // Every device event reached the engine through the window.
            std::set<std::string> present;
            for (sim::PlugId id : bench_->Bus()->PluggedIds())
                for (int c = 0; c < 2; ++c) present.insert(bench_->Bus()->PathOf(id, c));
            for (int i = 0; i < kSlotCount; ++i)
                if (bound[i] && !present.count(path[i]))
                    Violation("slot " + std::to_string(i + 1) + " still holds a device that is gone" + after);
        }
        if (port_.Done().size() != expectedDone_)
            Violation(std::to_string(port_.Done().size()) + " done messages, expected " +
                      std::to_string(expectedDone_) + after);
        for (int i = 0; i < kSlotCount; ++i) {
            // A busy slot whose device is no longer bound is exempt.
            if (busy[i] && bound[i] && state[i] == SlotIdle)
                Violation("slot " + std::to_string(i + 1) + " runs in state idle" + after);
            // Skipped when the path has changed since the last snapshot, because startedSinceBind_
            // then still speaks of the previous binding.
            if (bound[i] && path[i] == boundPath_[i] && !startedSinceBind_[i] && ind[i].state != IndicatorBound)
                Violation("slot " + std::to_string(i + 1) + " shows a result its device never had" + after);
        }
        CheckErases(after);
    }

    void CheckCounterTexts(const std::string& after) {
        const auto counters = Engine().Counters();
        const auto shown = window_ ? window_->CounterTexts() : port_.Counters();
        if (shown != std::make_pair(std::to_string(counters.successCount), std::to_string(counters.failCount)))
            Violation("the window shows " + shown.first + " passed, " + shown.second + " failed; counted " +
                      std::to_string(counters.successCount) + " and " + std::to_string(counters.failCount) + after);
    }

    void CheckErases(const std::string& after) {
        LearnPaths();
        std::set<sim::PlugId> ids;
        for (auto& [p, id] : pathToPlug_) ids.insert(id);
        for (sim::PlugId id : ids) {
            auto isp = bench_->Isp(id);
            if (!isp || bench_->App(id)) continue;
            const int erases = isp->EraseCount();
            // An upper bound, as a run may end before it erases: two starts and one erase pass,
            // one start and two erases do not.
            if (erases > accepted_[id])
                Violation("device " + std::to_string(id) + " erased " + std::to_string(erases) + " times for " +
                          std::to_string(accepted_[id]) + " starts" + after);
        }
    }

    void Finish() {
        // Let every run end, then handle what the window would.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!result_.deadlock) {
            if (window_) WindowEvents();
            for (auto& e : monitor_->TakeEvents()) events_.push_back(e);
            // With a window, WindowEvents has just emptied this queue and parked workers cause no
            // new events, so engine_, which is null in that mode, is not reached.
            if (!events_.empty()) {
                LearnPaths();
                engine_->OnDeviceChanges(TakeQueuedEvents());
            }
            if (options_.realThreads) {
                if (BusyCount() == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                if (parking_->Parked() == 0 && BusyCount() == 0) break;
                // The oldest wait goes first, so every run gets its turn. If a worker is busy but
                // none is parked, this does nothing and Quiesce waits for it.
                parking_->Release(0);
                Quiesce();
            }
            if (std::chrono::steady_clock::now() > limit) {
                result_.deadlock = true;
                Violation("runs never ended");
            }
        }
        // The totals mean nothing while workers are stuck, so the result keeps only what was
        // gathered up to here.
        if (result_.deadlock) return;
        if (options_.realThreads) {
            // The last settling worker may still be posting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The remaining done messages are handled before the closing check, which expects Exit to
        // be enabled once nothing is pending.
        if (window_)
            WindowEvents();
        else
            for (const auto done = port_.Done(); doneHandled_ < done.size();) engine_->OnBurnDone(done[doneHandled_++]);
        for (auto& e : monitor_->TakeEvents()) events_.push_back(e);
        CheckStep("the end");

        const auto counters = Engine().Counters();
        result_.successes = counters.successCount;
        result_.failures = counters.failCount;
        result_.doneMessages = static_cast<int>(port_.Done().size());
        if (!IsEnabled(IdExit)) Violation("the window cannot end after every run ended");
        // Stops are recognised by what was drawn: a full repaint whose top text is the catalogue's
        // RowStop. Repaints of the top line alone are left out so as not to count a stop twice.
        for (int i = 0; i < kSlotCount; ++i)
            for (const auto& r : port_.Repaints(i))
                if (!r.topLineOnly && r.fields.topText == catalogue_.Text(RowStop)) ++result_.stops;
        if (counters.successCount + counters.failCount > result_.runs) Violation("more results than runs");
        // In stepped mode every run must be accounted for: 10 runs may be 6 passed, 3 failed and 1
        // stopped. With real threads only the upper bound above is checked.
        if (!options_.realThreads && counters.successCount + counters.failCount + result_.stops != result_.runs)
            Violation(std::to_string(counters.successCount) + " passed + " + std::to_string(counters.failCount) +
                      " failed + " + std::to_string(result_.stops) + " stopped != " + std::to_string(result_.runs) +
                      " runs");
        CheckCounterTexts(" at the end");
        if (result_.runs > 0 && result_.doneMessages == 0) Violation("no done message");

        // Serial numbers: unique and never reserved.
        std::map<int, sim::PlugId> serials;
        std::set<sim::PlugId> ids;
        // Several paths lead to one device, and the set makes sure it is examined once; otherwise
        // its serial number would clash with itself.
        for (auto& [p, id] : pathToPlug_) ids.insert(id);
        for (sim::PlugId id : ids) {
            auto isp = bench_->Isp(id);
            // A rejected report inside the info-block update goes unnoticed
            // (only its last report decides), so a faulted device may keep
            // an erased block.
            if (!isp || bench_->App(id) || isp->FinishCount() == 0 || faulted_.count(id)) continue;
            const auto sn = isp->Peek(0xFF86, 2);
            // High byte first: 01 2C reads as 300.
            const int serial = sn[0] << 8 | sn[1];
            // A later run that erased the device and then ended early.
            if (serial == 0xFFFF && isp->EraseCount() > isp->FinishCount()) continue;
            if (IsReservedSerial(serial))
                Violation("reserved serial number " + std::to_string(serial) + " on device " + std::to_string(id) +
                          " (erased " + std::to_string(isp->EraseCount()) + ", finished " +
                          std::to_string(isp->FinishCount()) + ")");
            // emplace does not insert when the number is already there, which means an earlier
            // device in the loop holds it.
            if (!serials.emplace(serial, id).second)
                Violation("serial number " + std::to_string(serial) + " on two devices");
        }
        if (window_ && !window_->ExitAttempt(OperatorWindow::EscKey)) Violation("Esc cannot end the window at the end");
        if (vclock_) result_.virtualSeconds = std::chrono::duration<double>(vclock_->Now()).count();
    }

    OperatorRunOptions options_;
    std::mt19937_64 rng_;
    std::shared_ptr<Parking> parking_;
    std::shared_ptr<platform::VirtualClock> vclock_;
    std::shared_ptr<platform::Clock> clock_;
    std::unique_ptr<sim::SimulatedBench> bench_;
    std::unique_ptr<hid::HotplugMonitor> monitor_;
    std::filesystem::path dir_;
    RecordingPort port_;
    Catalogue catalogue_;               // English
    // Has to stay below catalogue_ and port_: members are initialised in the order of declaration,
    // and this one is built from both.
    SlotView view_{catalogue_, port_};  // without a window
    ProductionSettings settings_;
    std::unique_ptr<SlotEngine> engine_;  // without a window
    std::unique_ptr<OperatorWindow> window_;

    // Events taken from the driver's monitor that the engine has not been given yet.
    std::deque<hid::HotplugEvent> events_;
    // Index of the next message in port_.Done() to handle; equal to its size when none is pending.
    size_t doneHandled_ = 0;
    // Raised only by Quiesce, so it has no meaning with real threads.
    size_t expectedDone_ = 0;
    int lastBusy_ = 0;
    std::map<std::string, sim::PlugId> pathToPlug_;
    std::map<sim::PlugId, int> accepted_;
    std::set<sim::PlugId> faulted_;
    std::array<std::string, kSlotCount> boundPath_;
    std::array<bool, kSlotCount> startedSinceBind_{};
    OperatorRunResult result_;
};

}  // namespace

OperatorRunResult RunOperatorSequence(const OperatorRunOptions& options) {
    // The empty factory selects the engine and view without a window, the only setup in which
    // realThreads is honoured.
    Driver driver(options, {});
    return driver.Run();
}

OperatorRunResult RunOperatorSequence(const OperatorRunOptions& options, const OperatorWindowFactory& window) {
    OperatorRunOptions stepped = options;
    stepped.realThreads = false;  // the window's event loop runs on the driver's thread only
    Driver driver(stepped, window);
    return driver.Run();
}

int OperatorActionCount() { return ActionCount; }

// Tells a caller which actions can occur with a window, so that it does not wait for one of weight
// 0. Out-of-range numbers give false.
bool OperatorActionInWindow(int action) { return action >= 0 && action < ActionCount && kWindowWeights[action] > 0; }

const char* OperatorActionName(int action) { return action >= 0 && action < ActionCount ? kActionNames[action] : "?"; }

}  // namespace harness
