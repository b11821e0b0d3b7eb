// The sixteen slot workers, starting and stopping, results and counters.
#include "gang_programmer/engine/slot_workers.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/engine/protocol.h"
#include "platform/precise_wait.h"

#include <chrono>
#include <mutex>

namespace gang {

namespace {
// Between a run's end and its settling.
constexpr std::chrono::milliseconds kSettlePause{10};
}  // namespace

SlotScheduler::SlotScheduler(std::shared_ptr<platform::Clock> clock, SlotTable& table, BurnSequence& burn,
                             WindowPort& port, RunRecorder* recorder, WakeHook wakeHook)
    : clock_(std::move(clock)),
      table_(table),
      burn_(burn),
      port_(port),
      recorder_(recorder),
      wakeHook_(std::move(wakeHook)) {}

SlotScheduler::~SlotScheduler() {
    quitting_ = true;
    for (auto& job : jobs_) job.wakeEvent.Set();
    for (auto& t : workers_) t.join();
}

void SlotScheduler::CreateSlotWorkers() {
    if (!workers_.empty()) return;
    for (int i = 0; i < kSlotCount; ++i) {
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            jobs_[i].dataPath.clear();
            jobs_[i].slot = -1;
        }
        workers_.emplace_back([this, i] { SlotWorkerProc(i); });
    }
}

void SlotScheduler::StartSlot(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        // A worker still finishing a stopped or removed run would otherwise
        // run the device a second time.
        if (table_.workerBusy[slot]) return;
        table_.workerBusy[slot] = 1;
        table_.slotRunState[slot] = SlotRunning;
        SlotJob& job = jobs_[slot];
        job.dataPath = table_.slotDataPath[slot];
        job.commandPath = table_.slotCommandPath[slot];
        job.slot = static_cast<int8_t>(slot);
        port_.ButtonsChanged(false, false);
    }
    // Woken after the lock is let go: a real-time worker would otherwise
    // wake only to wait for it. The job is marked busy, so the worker runs
    // it whenever it wakes.
    jobs_[slot].wakeEvent.Set();
}

void SlotScheduler::StartAll() {
    for (int i = 0; i < kSlotCount; ++i) {
        bool start;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            start = table_.slotBound[i] == 1 && table_.slotRunState[i] == SlotReady && !table_.workerBusy[i];
        }
        if (start) StartSlot(i);
    }
}

void SlotScheduler::StartOrStop(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    std::lock_guard<SlotLock> lock(table_.slotLock);
    if (table_.slotBound[slot] != 1) return;
    if (table_.slotRunState[slot] == SlotReady)
        StartSlot(slot);  // takes the lock again, which is allowed; a busy worker ignores it
    else if (table_.slotRunState[slot] == SlotRunning)
        table_.RequestStop(slot);
}

void SlotScheduler::UpdateRunButtons() {
    bool running = false, ready = false;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        for (int i = 0; i < kSlotCount; ++i) {
            running = running || table_.workerBusy[i];
            ready = ready || (table_.slotRunState[i] == SlotReady && !table_.workerBusy[i]);
        }
    }
    port_.ButtonsChanged(!running, !running && ready);
}

void SlotScheduler::OnBurnDone(bool someReady) {
    // The message may be handled after a double-click started another slot:
    // the buttons then stay disabled until that run's own message, so the
    // settings never change and the window never ends under a running slot.
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        for (int i = 0; i < kSlotCount; ++i)
            if (table_.workerBusy[i]) return;
    }
    port_.ButtonsChanged(true, someReady);
}

RunCounters SlotScheduler::Counters() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return counters_;
}

void SlotScheduler::FillContext(int slot, BurnContext& context) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    const SlotJob& job = jobs_[slot];
    context.dataPath = job.dataPath;
    context.commandPath = job.commandPath;
    context.slot = job.slot;
}

void SlotScheduler::RunSlotJob(BurnContext& context) {
    const FinishedRun run = burn_.Run(context);
    if (recorder_) RecordRun(context, run);

    // Counted and handed over (queued) under one hold of the lock: handed
    // over after it, two workers finishing together could land in the wrong
    // order and leave a stale count shown.
    std::lock_guard<SlotLock> lock(table_.slotLock);
    if (run.outcome.Passed())
        ++counters_.successCount;
    else if (!run.outcome.Stopped())
        ++counters_.failCount;
    port_.RunEnded(context.slot, run.outcome, context.serialNumber, counters_);
}

void SlotScheduler::RecordRun(const BurnContext& context, const FinishedRun& run) {
    SlotRunRecord record;
    record.slot = context.slot;
    record.devicePath = context.dataPath;
    record.vendorId = kIspVendorId;  // only ISP-mode devices are bound
    record.productId = kIspProductId;
    record.imagePath = context.imagePath;
    record.imageDigest = context.imageDigest;
    const BurnResult result = ResultOf(run.outcome.code);
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        if (table_.timesLeftValid[context.slot]) record.timesLeft = table_.timesLeft[context.slot];
    }
    record.result = result;
    record.resultText = CatalogueEnglish(ResultRow(run.outcome.code));
    record.outcome = run.outcome;
    record.serialWritten = result == BurnPassed;
    record.serial = context.serialNumber;
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count();
    recorder_->RecordRun(record);
}

void SlotScheduler::SlotWorkerProc(int slot) {
    BurnContext context;
    // A run is mostly waiting for the device and the sequence's waits; on a
    // busy machine a normal thread waits for a core after each, which adds
    // up over a run. The real-time class where the system grants it.
    if (platform::IsMachineClock(*clock_)) platform::PreparePunctualThread();
    for (;;) {
        jobs_[slot].wakeEvent.Wait();
        if (wakeHook_) wakeHook_(slot);
        // A start marks the slot busy before it signals, so a busy slot is a
        // job to run even when the engine is ending or the slot was emptied
        // before this wake-up (it then fails at the opening step): every
        // start ends with a recorded result.
        bool started;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            started = table_.workerBusy[slot] != 0;
        }
        if (!started) {
            if (quitting_) return;
            continue;
        }
        FillContext(slot, context);
        RunSlotJob(context);
        clock_->SleepFor(kSettlePause);

        bool anyBusy = false;
        bool someReady = false;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            // A stop request left it at SlotReady, and it stays so.
            if (table_.slotRunState[slot] == SlotRunning) table_.slotRunState[slot] = SlotIdle;
            table_.workerBusy[slot] = 0;
            for (int i = 0; i < kSlotCount; ++i) {
                anyBusy = anyBusy || table_.workerBusy[i];
                someReady = someReady || (table_.slotRunState[i] == SlotReady && !table_.workerBusy[i]);
            }
        }
        if (!anyBusy) port_.PostBurnDone(someReady);
        // The engine's end may have been signalled before this start was
        // picked up: the one wake-up then stood for both.
        if (quitting_) return;
    }
}

}  // namespace gang
