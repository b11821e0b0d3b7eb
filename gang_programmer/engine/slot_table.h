// The slot table: the state the window thread and the sixteen slot workers
// share, and the one lock that guards all of it.
//
// Rule: every field below is read and written only while holding `slotLock`
// (the indicator painter copies the three indicator fields under it with
// CopyIndicator). The lock is re-entrant: the double-click scan starts a slot
// while it holds the lock. It is held only for short reads and writes, never
// across a HID call, a file operation or a wait.
#pragma once

#include "gang_programmer/settings/settings_store.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace gang {

constexpr int SlotCount = kSlotSerialCount;

enum SlotRunStateValue : int32_t {
    SlotIdle = -1,    // no device, or its device has ended a run
    SlotReady = 0,    // bound and may be started; during a run: the stop request
    SlotRunning = 1,  // started and not settled yet
};

// The re-entrant slot lock. When measuring is on, it records the longest
// time any thread held it (outermost lock to outermost unlock); the
// benchmark reads that.
class SlotLock {
public:
    void lock();
    void unlock();
    bool try_lock();

    void setMeasuring(bool on) { measuring_ = on; }
    std::chrono::nanoseconds longestHold() const { return std::chrono::nanoseconds(longestNs_.load()); }
    void resetLongestHold() { longestNs_ = 0; }

private:
    void acquired();

    std::recursive_mutex mutex_;
    int depth_ = 0;  // touched only by the holder
    std::chrono::steady_clock::time_point since_;
    std::atomic<bool> measuring_{false};
    std::atomic<int64_t> longestNs_{0};
};

// Indicator colours (`state`): 0 white, 1 yellow, 2 green, 3 red; any other
// value is drawn as red.
enum IndicatorState : int32_t {
    IndicatorNoDevice = 0,
    IndicatorBound = 1,
    IndicatorPassed = 2,
    IndicatorFailed = 3,
};

// The three fields of a slot's indicator (`CMouseStatic`) that the engine
// writes and the painter reads.
struct SlotIndicator {
    int32_t state = IndicatorNoDevice;
    std::string topText;
    std::string bottomText;
};

struct SlotTable {
    mutable SlotLock slotLock;

    std::array<int32_t, SlotCount> slotRunState;
    std::array<uint8_t, SlotCount> slotBound{};
    // 1 from a start until the slot's worker has settled that run. The run
    // state alone cannot tell: a stop request or a removal sets it back while
    // the worker is still inside the run.
    std::array<uint8_t, SlotCount> workerBusy{};

    // Binding fields, written by the window thread at binding and removal.
    std::array<std::string, SlotCount> slotDataPath;
    std::array<std::string, SlotCount> slotCommandPath;
    std::array<uint8_t, SlotCount> timesLeftValid{};
    std::array<uint8_t, SlotCount> timesLeft{};

    std::array<SlotIndicator, SlotCount> slotIndicators;

    SlotTable() { slotRunState.fill(SlotIdle); }

    // Whether any worker is busy; takes the lock.
    bool AnyWorkerBusy() const {
        std::lock_guard<SlotLock> lock(slotLock);
        for (uint8_t b : workerBusy)
            if (b) return true;
        return false;
    }

    // A copy of one indicator's fields taken under the lock, for painting.
    SlotIndicator CopyIndicator(int slot) const {
        std::lock_guard<SlotLock> lock(slotLock);
        return slotIndicators.at(static_cast<size_t>(slot));
    }
};

}  // namespace gang
