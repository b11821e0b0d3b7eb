// The binder: finds the mice, switches application-mode ones to ISP mode and
// binds ISP-mode ones to free slots.
//
// Owns: the enumeration's path lists, the ISP device count it keeps (in the
// slot table, where the serial numbers read it), a slot's binding fields from
// binding to removal. Window thread only.
// May not: start or stop a run, count results, or touch a slot whose worker
// is busy (a removed device's run owns its slot until it settles).
#pragma once

#include "gang_programmer/engine/slot_table.h"
#include "gang_programmer/engine/window_port.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/hid/hid.h"
#include "platform/sync.h"

#include <array>
#include <memory>
#include <string>

namespace gang {

class SlotBinder {
public:
    // `settings` (the application-mode ids) and `table` outlive the binder.
    SlotBinder(std::shared_ptr<hid::Backend> hid, const ProductionSettings& settings, SlotTable& table,
               WindowPort& port);

    // Lists our two kinds of device: records the ISP-mode mice's data and
    // command paths, sends the enter-ISP request to application-mode ones
    // (side by side, on helper threads). Returns the number of ISP-mode mice
    // found.
    int EnumerateIspDevices();
    // Binds each listed mouse not bound yet, in listing order, to the lowest
    // free slot whose worker is idle, reading its times-left record first
    // (side by side, on helper threads; no device is talked to under the
    // slot lock).
    void BindArrivedDevices();
    // Frees every slot whose data path is no longer listed.
    void UnbindRemovedDevices();
    // Makes the helper threads that talk to devices side by side now (else
    // at the first burst that needs them).
    void StartHelpers() { helpers_.Start(); }
    // Stores ispDeviceCount (under the slot lock).
    void SetIspDeviceCount(int count);
    int IspDeviceCount() const;
    // Refresh button: two enumerations, the second count kept, then binding.
    void Refresh();
    // Start-up: two enumerations (second count kept), Start All not offered
    // when none was found. The window calls BindArrivedDevices later.
    void InitialEnumeration();

private:
    // Whether a slot holds this data path; takes the slot lock.
    bool IsBound(const std::string& path) const;
    // The lowest slot neither bound nor owned by a busy worker, -1 when
    // none; takes the slot lock.
    int LowestFreeSlot() const;
    // How many such slots there are; takes the slot lock.
    int FreeSlots() const;

    std::shared_ptr<hid::Backend> hid_;
    const ProductionSettings& settings_;
    SlotTable& table_;
    WindowPort& port_;

    std::array<std::string, kSlotCount> ispDataPaths_;
    std::array<std::string, kSlotCount> ispCommandPaths_;
    // Talk to up to one device per slot at once, with the window thread.
    platform::HelperThreads helpers_{kSlotCount - 1};
};

}  // namespace gang
