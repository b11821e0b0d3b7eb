// What the slot engine tells the main window, as events: a device bound or
// gone, a step of a run, a block of a pass, how a run ended (its outcome),
// what the buttons may offer, and the "runs done" message. The window decides
// what it shows for each (texts, colours, which control); the engine knows no
// text, no control and no pixel.
//
// Calls come from the window thread (binding, buttons) and from the slot
// workers (runs), some while the caller holds the slot lock: an
// implementation may take the slot lock itself (it is re-entrant) but must
// never wait for the window thread.
#pragma once

#include "platform/records/outcome.h"

#include <cstdint>

namespace gang {

// Steps of a run that the window shows as they begin.
enum class RunStep {
    OpenDevice,  // about to open the device
    DeviceOpen,  // the data collection is open
    Erasing,     // the erase request was accepted; the erase wait follows
};

// The two kinds of image pass.
enum class ImagePass { Write, ReadBack };

struct RunCounters {
    int32_t successCount = 0;
    int32_t failCount = 0;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;

    // --- binding: window thread, slot lock held ----------------------------
    // A device was bound to `slot`; timesLeft is its record's count, or -1
    // when the record could not be read.
    virtual void SlotBound(int slot, int timesLeft) = 0;
    // The slot's device is gone.
    virtual void SlotUnbound(int slot) = 0;

    // --- a run: the slot's worker ------------------------------------------
    virtual void StepReached(int slot, RunStep step) = 0;
    // Block k of a pass went through; percent as BlockPercent (protocol.h).
    virtual void BlockDone(int slot, ImagePass pass, float percent) = 0;
    // The run failed, or could not start; said at once, before the run is
    // recorded and counted.
    virtual void RunFailed(int slot, const records::Outcome& outcome) = 0;
    // The run is recorded and counted (`counters` after it). Slot lock held,
    // so that the counts arrive in the order they were taken. `serial` is the
    // number the run took.
    virtual void RunEnded(int slot, const records::Outcome& outcome, int32_t serial, const RunCounters& counters) = 0;

    // --- buttons -----------------------------------------------------------
    // Settings, Exit and Refresh follow `idle`, Start All follows `startAll`.
    virtual void ButtonsChanged(bool idle, bool startAll) = 0;
    // Start-up found no ISP-mode device: Start All is not offered.
    virtual void NoDeviceAtStart() = 0;
    // The "runs done" message (someReady: a slot is ready again). Posted: the
    // window handles it later on its own thread and hands it to
    // SlotScheduler::OnBurnDone.
    virtual void PostBurnDone(bool someReady) = 0;
};

}  // namespace gang
