#include "gang_programmer/engine/slot_engine.h"

#include <mutex>

namespace gang {

SlotEngine::SlotEngine(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock, WindowPort& port,
                       const ProductionSettings& settings, EngineOptions options)
    : onLine_(options.line != nullptr),
      serials_(serialTable_, std::move(options.serialStore)),
      binder_(hid, settings, table_, port),
      burn_(std::move(hid), clock, settings, table_, serials_, port, std::move(options.imageReader), options.line),
      scheduler_(std::move(clock), table_, burn_, port, options.recorder, std::move(options.workerWoken)) {}

void SlotEngine::OnDeviceChange(DeviceChange change) {
    if (change == DeviceChange::Arrival) {
        binder_.SetIspDeviceCount(binder_.EnumerateIspDevices());
        binder_.BindArrivedDevices();
    } else if (change == DeviceChange::Removal) {
        binder_.EnumerateIspDevices();  // its count is not stored
        binder_.UnbindRemovedDevices();
    }
    scheduler_.UpdateRunButtons();
}

void SlotEngine::SeedSerials(int32_t base) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    serials_.Seed(base);
}

int32_t SlotEngine::SerialOfSlot(int slot) const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return serials_.NextOf(slot);
}

int32_t SlotEngine::SerialNumberToStore() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return serials_.ValueToStore();
}

}  // namespace gang
