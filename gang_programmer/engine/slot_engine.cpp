/*
 * Wires the engine's parts around one slot table and turns window events into calls on them.
 * Device changes pass through the binder and end in a button update; serial-number calls take the
 * slot lock, since the allocator leaves its table unlocked.
 */
#include "gang_programmer/engine/slot_engine.h"

#include <mutex>

namespace gang {

// Members initialise in declaration order: binder_ gets hid before burn_ moves it, and burn_ gets
// clock before scheduler_ moves it. Reordering them would pass on an empty pointer.
SlotEngine::SlotEngine(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock, WindowPort& port,
                       const ProductionSettings& settings, EngineOptions options)
    : onLine_(options.line != nullptr),
      serials_(serialTable_, std::move(options.serialStore)),
      binder_(hid, settings, table_, port),
      burn_(std::move(hid), clock, settings, table_, serials_, port, std::move(options.imageReader), options.line),
      scheduler_(std::move(clock), table_, burn_, port, options.recorder, std::move(options.workerWoken)) {}

void SlotEngine::OnDeviceChange(DeviceChange change) {
    HandleDeviceChanges(change == DeviceChange::Arrival, change == DeviceChange::Removal);
}

void SlotEngine::OnDeviceChanges(const std::vector<hid::HotplugEvent>& events) {
    bool arrival = false, removal = false;
    for (const hid::HotplugEvent& event : events) {
        if (event.kind == hid::HotplugEvent::Kind::Arrival)
            arrival = true;
        else
            removal = true;
    }
    // HandleDeviceChanges updates the buttons even with both flags false, so an empty batch must
    // stop here.
    if (arrival || removal) HandleDeviceChanges(arrival, removal);
}

void SlotEngine::HandleDeviceChanges(bool arrival, bool removal) {
    if (arrival || removal) {
        const int count = binder_.EnumerateIspDevices();
        // A removal's count is not kept: the serial numbers step by the
        // count of the last arrival.
        if (arrival) binder_.SetIspDeviceCount(count);
        if (removal) binder_.UnbindRemovedDevices();
        if (arrival) binder_.BindArrivedDevices();
    }
    scheduler_.UpdateRunButtons();
}

void SlotEngine::SeedSerials(int32_t base) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    serials_.Seed(base);
}

int32_t SlotEngine::SerialOfSlot(int slot) const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    // A slot outside the table throws, and the guard still unlocks.
    return serials_.NextOf(slot);
}

int32_t SlotEngine::SerialNumberToStore() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    // With table_[0] at 5 and 9 the highest number handed out, this gives 10.
    return serials_.ValueToStore();
}

}  // namespace gang
