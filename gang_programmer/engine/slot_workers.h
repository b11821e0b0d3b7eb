// The scheduler: the sixteen slot workers, starting and stopping runs, which
// worker is busy, the result counters and the "runs done" message.
//
// Owns: the workers and their jobs, workerBusy and the run-state changes of
// a start, a stop request and a settling, the two counters, the run records
// it hands to the recorder.
// May not: bind or unbind a slot, touch a device, or show anything except
// through WindowPort.
//
// Threads: the window thread starts, stops, asks for the buttons and hands
// over the "runs done" message; each worker runs its slot's jobs.
#pragma once

#include "gang_programmer/engine/burn.h"
#include "gang_programmer/engine/run_recorder.h"
#include "gang_programmer/engine/slot_table.h"
#include "gang_programmer/engine/window_port.h"
#include "platform/clock.h"
#include "platform/sync.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace gang {

// What a start hands to a slot's worker.
struct SlotJob {
    std::string dataPath;
    std::string commandPath;
    int8_t slot = -1;
    platform::AutoResetEvent wakeEvent;
};

class SlotScheduler {
public:
    // Runs on a slot's worker each time it wakes, before it looks at its job
    // (tests hold a worker there to order a race).
    using WakeHook = std::function<void(int slot)>;

    // `table`, `burn` and `recorder` (null: runs are not reported) outlive
    // the scheduler.
    SlotScheduler(std::shared_ptr<platform::Clock> clock, SlotTable& table, BurnSequence& burn, WindowPort& port,
                  RunRecorder* recorder = nullptr, WakeHook wakeHook = {});
    // Ends the workers: each finishes the run it is in, and a slot started
    // but not yet picked up by its worker is still run and recorded; then
    // they leave. The window never ends while a slot runs, so in practice
    // they are all waiting.
    ~SlotScheduler();
    SlotScheduler(const SlotScheduler&) = delete;
    SlotScheduler& operator=(const SlotScheduler&) = delete;

    // Sixteen workers, each waiting on its own auto-reset event; on the
    // machine's clock each asks for punctual waits (PreparePunctualThread:
    // the real-time class where granted).
    void CreateSlotWorkers();

    void StartSlot(int slot);
    // Every bound slot that is ready and whose worker is idle, in slot order.
    void StartAll();
    // The operator's double-click on a slot: starts it when bound and ready,
    // asks its run to stop when running; anything else does nothing.
    void StartOrStop(int slot);
    // Buttons after a device change: nothing offered while a worker is busy,
    // Start All only when a slot is ready.
    void UpdateRunButtons();
    // The window's handling of the "runs done" message (someReady: a slot is
    // ready again): enables the four buttons. Does nothing while a slot runs
    // (a start came after the message was posted).
    void OnBurnDone(bool someReady);

    RunCounters Counters() const;

private:
    void SlotWorkerProc(int slot);
    // One job of a slot's worker: the run, its record, its count.
    void RunSlotJob(BurnContext& context);
    // Fills the worker's context from its job under the lock.
    void FillContext(int slot, BurnContext& context);
    void RecordRun(const BurnContext& context, const FinishedRun& run);

    std::shared_ptr<platform::Clock> clock_;
    SlotTable& table_;
    BurnSequence& burn_;
    WindowPort& port_;
    RunRecorder* recorder_;
    WakeHook wakeHook_;

    // Guarded by table_.slotLock:
    std::array<SlotJob, kSlotCount> jobs_;
    RunCounters counters_;

    std::vector<std::thread> workers_;
    std::atomic<bool> quitting_{false};
};

}  // namespace gang
