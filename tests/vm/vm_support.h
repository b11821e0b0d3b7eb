// Helpers of the tests that run inside the VM against the real kernel: the
// system backend, the uhid host, and bounded waits for what the kernel does
// on its own time (a created uhid device gets its hidraw node from a kernel
// worker a little later).
#pragma once

#include "platform/hid/hid.h"
#include "sim/uhid/uhid_host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vmtest {

// Upper bound of every wait for the kernel; only a broken run gets near it.
inline constexpr std::chrono::seconds kKernelWait{30};

// Polls `done` every few milliseconds until it holds or kKernelWait passed.
bool WaitUntil(const std::function<bool()>& done);

// The collections of the backend's listing with these ids, in listing order.
std::vector<hid::CollectionInfo> CollectionsOf(hid::Backend& backend, uint16_t vid, uint16_t pid);

// Waits until the listing holds exactly `count` collections with these ids
// and returns them (empty after a time-out).
std::vector<hid::CollectionInfo> WaitForCollections(hid::Backend& backend, uint16_t vid, uint16_t pid, size_t count);

// Descriptors for models that bring none of their own: the known
// descriptors of the mouse in both modes, by vendor and product id.
std::vector<uint8_t> DescriptorFor(const sim::DeviceModel& model);

// A uhid host whose models fall back to descriptorFor.
std::unique_ptr<sim::UhidHost> MakeHost();

// The HID device name ("0003:VVVV:PPPP.NNNN") inside a backend path.
std::string SysNameOf(const std::string& path);

}  // namespace vmtest
