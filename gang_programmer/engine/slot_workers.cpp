// The sixteen slot workers, starting and stopping, results and serial numbers.
#include "gang_programmer/engine/slot_engine.h"

#include <mutex>

namespace gang {

namespace {
// Between a run's end and its settling.
constexpr std::chrono::milliseconds SettlePause{10};
}  // namespace

SlotEngine::SlotEngine(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock, WindowPort& port,
                       ProductionSettings& settings)
    : hid_(std::move(hid)), clock_(std::move(clock)), port_(port), settings_(settings) {}

SlotEngine::~SlotEngine() {
    quitting_ = true;
    for (auto& job : jobs_) job.wakeEvent.set();
    for (auto& t : workers_) t.join();
}

int SlotEngine::CreateSlotWorkers() {
    if (!workers_.empty()) return 0;
    for (int i = 0; i < SlotCount; ++i) {
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            jobs_[i].dataPath.clear();
            jobs_[i].slot = -1;
            jobs_[i].indicator = -1;
        }
        workers_.emplace_back([this, i] { SlotWorkerProc(i); });
    }
    return 0;
}

void SlotEngine::SeedSerials(int32_t base) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    serials_.Seed(base);
}

void SlotEngine::SetSlotRects(const std::array<SlotRect, SlotCount>& rects) { slotRects_ = rects; }

void SlotEngine::StartSlot(int slot) {
    if (slot < 0 || slot >= SlotCount) return;
    std::lock_guard<SlotLock> lock(table_.slotLock);
    // A worker still finishing a stopped or removed run would otherwise run
    // the device a second time.
    if (table_.workerBusy[slot]) return;
    table_.workerBusy[slot] = 1;
    table_.slotRunState[slot] = SlotRunning;
    SlotJob& job = jobs_[slot];
    job.dataPath = table_.slotDataPath[slot];
    job.commandPath = table_.slotCommandPath[slot];
    job.slot = static_cast<int8_t>(slot);
    job.indicator = slot;
    EnableButtons(false, false);
    job.wakeEvent.set();
}

void SlotEngine::StartAll() {
    for (int i = 0; i < SlotCount; ++i) {
        bool start;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            start = table_.slotBound[i] == 1 && table_.slotRunState[i] == SlotReady && !table_.workerBusy[i];
        }
        if (start) StartSlot(i);
    }
}

void SlotEngine::DoubleClick(int x, int y) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    for (int i = 0; i < SlotCount; ++i) {
        if (!slotRects_[i].contains(x, y) || table_.slotBound[i] != 1) continue;
        if (table_.slotRunState[i] == SlotReady) {
            StartSlot(i);  // takes the lock again, which is allowed; a busy worker ignores it
            break;
        }
        if (table_.slotRunState[i] == SlotRunning) {
            table_.slotRunState[i] = SlotReady;  // the stop request
            break;
        }
    }
}

void SlotEngine::OnBurnDone(bool someReady) {
    // The message may be handled after a double-click started another slot:
    // the buttons then stay disabled until that run's own message, so the
    // settings never change and the window never ends under a running slot.
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        for (int i = 0; i < SlotCount; ++i)
            if (table_.workerBusy[i]) return;
    }
    EnableButtons(true, someReady);
}

void SlotEngine::EnableButtons(bool idle, bool startAll) {
    port_.enableControl(IdSettings, idle);
    port_.enableControl(IdStartAll, startAll);
    port_.enableControl(IdExit, idle);
    port_.enableControl(IdRefresh, idle);
}

SlotEngine::Counters SlotEngine::counters() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return counters_;
}

int32_t SlotEngine::SerialOfSlot(int slot) const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return serials_.NextOf(slot);
}

int32_t SlotEngine::SerialNumberToStore() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return serials_.ValueToStore();
}

void SlotEngine::StepSerial(int slot) { serials_.Step(slot, ispDeviceCount_); }

void SlotEngine::FillContext(int slot, bool autoIncrease, BurnContext& context) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    const SlotJob& job = jobs_[slot];
    context.dataPath = job.dataPath;
    context.commandPath = job.commandPath;
    context.slot = job.slot;
    context.indicator = job.indicator;
    // With autoIncrease never a number a run of this session already took.
    const SerialAllocator::Taken taken = serials_.Take(slot, ispDeviceCount_, autoIncrease);
    context.serialNumber = taken.serial;
    context.serialFresh = taken.fresh;
    context.serialStored = taken.stored;
}

void SlotEngine::SlotWorkerProc(int slot) {
    BurnContext context;
    for (;;) {
        jobs_[slot].wakeEvent.wait();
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
        const bool autoIncrease = settings_.autoIncrease;
        FillContext(slot, autoIncrease, context);
        RunSlotJob(context);
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            if (autoIncrease) StepSerial(slot);
        }
        clock_->sleepFor(SettlePause);

        bool anyBusy = false;
        bool someReady = false;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            // A stop request left it at SlotReady, and it stays so.
            if (table_.slotRunState[slot] == SlotRunning) table_.slotRunState[slot] = SlotIdle;
            table_.workerBusy[slot] = 0;
            for (int i = 0; i < SlotCount; ++i) {
                anyBusy = anyBusy || table_.workerBusy[i];
                someReady = someReady || (table_.slotRunState[i] == SlotReady && !table_.workerBusy[i]);
            }
        }
        if (!anyBusy) port_.postBurnDone(someReady);
        // The engine's end may have been signalled before this start was
        // picked up: the one wake-up then stood for both.
        if (quitting_) return;
    }
}

}  // namespace gang
