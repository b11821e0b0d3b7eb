// The slot engine of RV31K508_MP_Tool: owns and wires its parts, for a
// window (or the command line) that wants one object.
//
//   SlotTable      the state the window thread and the workers share (slot_table.h)
//   SlotBinder     discovery and binding (discovery.h)
//   BurnSequence   one run of one slot (burn.h)
//   SlotScheduler  the sixteen workers, starts, stops, counters (slot_workers.h)
//   SerialAllocator the slots' serial numbers (serial_allocator.h)
//
// The engine reaches the window only through WindowPort's events; the
// window shows what it likes for each. Every wait goes through the clock.
//
// Threads: the window thread (one thread only) constructs and destroys the
// engine and calls every operation here; any thread may read table() (under
// table().slotLock) and counters().
//
// Settings: the window owns them (ProductionSettings) and changes them only
// while no slot runs (its Settings button is disabled then), so no lock is
// needed; workers read firmwarePath, autoIncrease and sensorDirection at
// every run, enumeration reads deviceVid and devicePid.
//
// What the window calls, in order:
//   start-up:  construct, the firmware check, CreateSlotWorkers,
//              SeedSerials(settings.serialBase), InitialEnumeration,
//              BindArrivedDevices.
//   hot-plug:  every monitor event queued when the window turns to them,
//              together: OnDeviceChanges(events); for any other
//              device-change code, OnDeviceChange(Other).
//   Refresh:   Refresh.  Start All: StartAll.  Double click on a slot: StartOrStop.
//   the "runs done" message posted through WindowPort::postBurnDone:
//              OnBurnDone(someReady).
//   exit:      off a line, store SerialNumberToStore(); then destroy the
//              engine (the port, the settings, the recorder and the line
//              must outlive it).
#pragma once

#include "gang_programmer/engine/burn.h"
#include "gang_programmer/engine/discovery.h"
#include "gang_programmer/engine/run_recorder.h"
#include "gang_programmer/engine/serial_allocator.h"
#include "gang_programmer/engine/slot_table.h"
#include "gang_programmer/engine/slot_workers.h"
#include "gang_programmer/engine/window_port.h"
#include "gang_programmer/image/image_file.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "station/run_gate.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gang {

// What a program (or a test) chooses when it builds an engine.
struct EngineOptions {
    // Where finished runs are reported (the production log); outlives the
    // engine. Null: not reported.
    RunRecorder* recorder = nullptr;
    // Where the write-ahead serial numbers go (config.ini in the programs).
    // Empty: nowhere, for benchmarks and tests of the numbering alone.
    SerialAllocator::StoreHook serialStore;
    // How runs read their image file.
    ImageReader imageReader = ReadImageFile;
    // Runs on a slot's worker each time it wakes, before it looks at its job.
    SlotScheduler::WakeHook workerWoken;
    // On a production line: the line's checks before each erase and its
    // serial numbers (serialStore is then not used). Outlives the engine.
    // Null: no line.
    station::RunGate* line = nullptr;
};

class SlotEngine {
public:
    enum class DeviceChange { Arrival, Removal, Other };

    SlotEngine(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock, WindowPort& port,
               const ProductionSettings& settings, EngineOptions options = {});
    SlotEngine(const SlotEngine&) = delete;
    SlotEngine& operator=(const SlotEngine&) = delete;

    SlotTable& Table() { return table_; }
    const SlotTable& Table() const { return table_; }
    SlotBinder& Binder() { return binder_; }
    BurnSequence& Burn() { return burn_; }
    SlotScheduler& Scheduler() { return scheduler_; }

    // --- the window's operations --------------------------------------------
    // The slot workers, and the binder's helper threads.
    void CreateSlotWorkers() {
        scheduler_.CreateSlotWorkers();
        binder_.StartHelpers();
    }
    void InitialEnumeration() { binder_.InitialEnumeration(); }
    void BindArrivedDevices() { binder_.BindArrivedDevices(); }
    // One hot-plug event: enumerate, then bind arrivals or unbind removals,
    // then update the buttons (any other event code: only the buttons).
    void OnDeviceChange(DeviceChange change);
    // Every hot-plug event queued since the last call, handled together: one
    // enumeration already sees every device present, so a burst costs one
    // enumeration, one unbind pass (when a removal is among them, first, so
    // that its slot is free for an arrival of the same batch), one bind pass
    // (when an arrival is) and the buttons. No events: nothing.
    void OnDeviceChanges(const std::vector<hid::HotplugEvent>& events);
    void Refresh() { binder_.Refresh(); }
    void StartAll() { scheduler_.StartAll(); }
    void StartSlot(int slot) { scheduler_.StartSlot(slot); }
    void StartOrStop(int slot) { scheduler_.StartOrStop(slot); }
    void OnBurnDone(bool someReady) { scheduler_.OnBurnDone(someReady); }
    bool TakeSerialStoreFailure() { return burn_.TakeSerialStoreFailure(); }

    RunCounters Counters() const { return scheduler_.Counters(); }
    int IspDeviceCount() const { return binder_.IspDeviceCount(); }
    // On a production line: the numbers are the line's, config.ini's
    // "Serial number" is neither read for runs nor stored.
    bool OnLine() const { return onLine_; }

    // --- serial numbers (under the slot lock) --------------------------------
    // Slot k takes base + k.
    void SeedSerials(int32_t base);
    int32_t SerialOfSlot(int slot) const;
    // The value to store as "Serial number" at exit: slot 1's next number or
    // one past the highest number handed out, whichever is larger.
    int32_t SerialNumberToStore() const;

private:
    void HandleDeviceChanges(bool arrival, bool removal);

    bool onLine_;
    // Built in this order, ended in the reverse: the workers go first.
    SlotTable table_;
    SlotSerialTable serialTable_{};  // under table_.slotLock
    SerialAllocator serials_;
    SlotBinder binder_;
    BurnSequence burn_;
    SlotScheduler scheduler_;
};

}  // namespace gang
