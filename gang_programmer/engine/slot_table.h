// The slot table: the state the window thread and the sixteen slot workers
// share, and the one lock that guards all of it.
//
// Rule: every field below is read and written only while holding `slotLock`
// (the indicator painter copies the three indicator fields under it with
// CopyIndicator). The lock is re-entrant: the double-click scan starts a slot
// while it holds the lock. It is held only for short reads and writes, never
// across a HID call, a file operation or a wait; its holder is lent the
// priority of a real-time worker waiting for it.
#pragma once

#include "gang_programmer/settings/settings_store.h"
#include "platform/call_stack.h"
#include "platform/sync.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace gang {

constexpr int kSlotCount = kSlotSerialCount;

enum SlotRunStateValue : int32_t {
    SlotIdle = -1,    // no device, or its device has ended a run
    SlotReady = 0,    // bound and may be started; during a run: the stop request (SlotTable::StopRequested)
    SlotRunning = 1,  // started and not settled yet
};

// The re-entrant slot lock. When measuring is on, it records the longest
// time any thread held it (outermost lock to outermost unlock) and where that
// hold was let go, which is where it was taken (a scoped guard's function);
// the benchmark reads both.
class SlotLock {
public:
    void lock();
    void unlock();
    bool try_lock();

    void SetMeasuring(bool on) { measuring_ = on; }
    std::chrono::nanoseconds LongestHold() const { return std::chrono::nanoseconds(longestNs_.load()); }
    // The functions around the longest hold, innermost first, the lock's own
    // and the standard library's guards left out: "gang::SlotScheduler::
    // RunSlotJob(gang::BurnContext&) <- gang::SlotScheduler::SlotWorkerProc(int)".
    // Empty when nothing was measured or the platform cannot tell.
    std::string LongestHoldSite() const;
    void ResetLongestHold();

private:
    void Acquired();

    // With priority inheritance: a real-time slot worker waiting for the
    // lock lends its priority to the window thread that holds it.
    platform::PriorityMutex mutex_;
    int depth_ = 0;  // touched only by the holder
    std::chrono::steady_clock::time_point since_;
    std::atomic<bool> measuring_{false};
    std::atomic<int64_t> longestNs_{0};
    mutable std::mutex siteMutex_;
    platform::CallStack longestSite_;  // under siteMutex_
};

// Indicator colours (`state`): 0 white, 1 yellow, 2 green, 3 red; any other
// value is drawn as red.
enum IndicatorState : int32_t {
    IndicatorNoDevice = 0,
    IndicatorBound = 1,
    IndicatorPassed = 2,
    IndicatorFailed = 3,
};

// The three fields of a slot's indicator (`CMouseStatic`): the window's side
// of the engine writes them (console/slot_view.h), the painter reads them.
struct SlotIndicator {
    int32_t state = IndicatorNoDevice;
    std::string topText;
    std::string bottomText;
};

struct SlotTable {
    mutable SlotLock slotLock;

    std::array<int32_t, kSlotCount> slotRunState;
    std::array<uint8_t, kSlotCount> slotBound{};
    // 1 from a start until the slot's worker has settled that run. The run
    // state alone cannot tell: a stop request or a removal sets it back while
    // the worker is still inside the run.
    std::array<uint8_t, kSlotCount> workerBusy{};

    // Binding fields, written by the window thread at binding and removal.
    std::array<std::string, kSlotCount> slotDataPath;
    std::array<std::string, kSlotCount> slotCommandPath;
    std::array<uint8_t, kSlotCount> timesLeftValid{};
    std::array<uint8_t, kSlotCount> timesLeft{};
    // ISP-mode devices the binder's last kept enumeration found; the serial
    // numbers step by it.
    int32_t ispDeviceCount = 0;

    std::array<SlotIndicator, kSlotCount> slotIndicators;

    SlotTable() { slotRunState.fill(SlotIdle); }

    // A stop check: SlotReady found during a run is the operator's request to
    // stop (any other value lets the run go on). Takes the lock.
    bool StopRequested(int slot) const {
        std::lock_guard<SlotLock> lock(slotLock);
        return slotRunState.at(static_cast<size_t>(slot)) == SlotReady;
    }
    // The stop request: SlotReady written over SlotRunning. Takes the lock.
    void RequestStop(int slot) {
        std::lock_guard<SlotLock> lock(slotLock);
        slotRunState.at(static_cast<size_t>(slot)) = SlotReady;
    }

    // Whether any worker is busy; takes the lock.
    bool AnyWorkerBusy() const { return BusyWorkers() > 0; }
    // How many workers are busy; takes the lock.
    int BusyWorkers() const {
        std::lock_guard<SlotLock> lock(slotLock);
        int busy = 0;
        for (uint8_t b : workerBusy) busy += b ? 1 : 0;
        return busy;
    }

    // A copy of one indicator's fields taken under the lock, for painting.
    SlotIndicator CopyIndicator(int slot) const {
        std::lock_guard<SlotLock> lock(slotLock);
        return slotIndicators.at(static_cast<size_t>(slot));
    }
};

}  // namespace gang
