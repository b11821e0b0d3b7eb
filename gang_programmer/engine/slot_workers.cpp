// The sixteen slot workers, starting and stopping, results and serial numbers.
#include "gang_programmer/engine/slot_engine.h"

#include <mutex>

namespace gang {

namespace {
bool IsReservedLow16(uint16_t v) { return v == 0x0000 || v == 0x1234 || v == 0xAA55 || v == 0xFFFF; }
}  // namespace

bool IsReservedSerial(int32_t serial) { return IsReservedLow16(static_cast<uint16_t>(serial & 0xFFFF)); }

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
    for (int k = 0; k < SlotCount; ++k)
        gang::slotSerial[k] = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(k));
}

void SlotEngine::SetSlotRects(const std::array<SlotRect, SlotCount>& rects) { slotRects_ = rects; }

void SlotEngine::StartSlot(int slot) {
    if (slot < 0 || slot >= SlotCount) return;
    std::lock_guard<SlotLock> lock(table_.slotLock);
    table_.slotRunState[slot] = SlotRunning;
    SlotJob& job = jobs_[slot];
    job.dataPath = table_.slotDataPath[slot];
    job.commandPath = table_.slotCommandPath[slot];
    job.slot = static_cast<int8_t>(slot);
    job.indicator = slot;
    port_.enableControl(IdSettings, false);
    port_.enableControl(IdStartAll, false);
    port_.enableControl(IdExit, false);
    port_.enableControl(IdRefresh, false);
    job.wakeEvent.set();
}

void SlotEngine::StartAll() {
    for (int i = 0; i < SlotCount; ++i) {
        bool start;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            start = table_.slotBound[i] == 1 && table_.slotRunState[i] == SlotReady;
        }
        if (start) StartSlot(i);
    }
}

void SlotEngine::DoubleClick(int x, int y) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    for (int i = 0; i < SlotCount; ++i) {
        if (!slotRects_[i].contains(x, y) || table_.slotBound[i] != 1) continue;
        if (table_.slotRunState[i] == SlotReady) {
            StartSlot(i);  // takes the lock again, which is allowed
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
            if (table_.slotRunState[i] == SlotRunning) return;
    }
    port_.enableControl(IdSettings, true);
    port_.enableControl(IdStartAll, someReady);
    port_.enableControl(IdExit, true);
    port_.enableControl(IdRefresh, true);
}

SlotEngine::Counters SlotEngine::counters() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return counters_;
}

int32_t SlotEngine::SerialOfSlot(int slot) const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return gang::slotSerial.at(static_cast<size_t>(slot));
}

int32_t SlotEngine::SerialNumberToStore() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    if (!anyHandedOut_) return gang::slotSerial[0];
    return std::max(gang::slotSerial[0], static_cast<int32_t>(static_cast<uint32_t>(highestHandedOut_) + 1u));
}

void SlotEngine::StepSerial(int slot) {
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(gang::slotSerial[slot]) +
                                           static_cast<uint32_t>(ispDeviceCount_));
    gang::slotSerial[slot] = v;
    int32_t first;
    switch (v) {  // the whole value: a step that jumps over a reserved number changes nothing else
    case 0x0000: first = 1; break;
    case 0x1234: first = 0x1235; break;
    case 0xAA55: first = 0xAA56; break;
    case 0xFFFF: first = 1; break;
    default: return;
    }
    for (int t = slot; t < SlotCount; ++t) gang::slotSerial[t] = first + (t - slot);
}

void SlotEngine::FillContext(int slot, bool autoIncrease, BurnContext& context) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    const SlotJob& job = jobs_[slot];
    context.dataPath = job.dataPath;
    context.commandPath = job.commandPath;
    context.slot = job.slot;
    context.indicator = job.indicator;

    // Never a reserved number, and with autoIncrease never one a run of this
    // session already took: step on by the StepSerial rules until it is
    // fresh. In the ordinary case (same devices, round after round) the
    // first number already is.
    auto fresh = [&](int32_t v) {
        const uint16_t low = static_cast<uint16_t>(v & 0xFFFF);
        return !IsReservedLow16(low) && !(autoIncrease && handedOut_.count(low));
    };
    context.serialFresh = true;
    for (int tries = 0; !fresh(gang::slotSerial[slot]); ++tries) {
        const int32_t before = gang::slotSerial[slot];
        if (tries > 0x10000 + SlotCount) {
            context.serialFresh = false;
            break;
        }
        StepSerial(slot);
        if (gang::slotSerial[slot] == before) {  // nothing to step by
            context.serialFresh = false;
            break;
        }
    }
    context.serialNumber = gang::slotSerial[slot];
    if (context.serialFresh) {
        handedOut_.insert(static_cast<uint16_t>(context.serialNumber & 0xFFFF));
        if (!anyHandedOut_ || context.serialNumber > highestHandedOut_) highestHandedOut_ = context.serialNumber;
        anyHandedOut_ = true;
    }
}

void SlotEngine::SlotWorkerProc(int slot) {
    BurnContext context;
    for (;;) {
        jobs_[slot].wakeEvent.wait();
        if (quitting_) return;
        const bool autoIncrease = settings_.autoIncrease;
        FillContext(slot, autoIncrease, context);
        RunSlotJob(context);
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            if (autoIncrease) StepSerial(slot);
        }
        clock_->sleepFor(platform::ms(10));

        bool anyRunning = false;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            // A stop request left it at SlotReady, and it stays so.
            if (table_.slotRunState[slot] == SlotRunning) table_.slotRunState[slot] = SlotIdle;
            for (int i = 0; i < SlotCount; ++i) anyRunning = anyRunning || table_.slotRunState[i] == SlotRunning;
        }
        if (anyRunning) continue;
        bool someReady = false;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            for (int i = 0; i < SlotCount; ++i) someReady = someReady || table_.slotRunState[i] == SlotReady;
        }
        port_.postBurnDone(someReady);
    }
}

}  // namespace gang
