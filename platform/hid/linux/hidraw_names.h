// Pure helpers of the Linux HID backend: collection paths, the kernel's HID
// device names, and the feature-report length rule. No OS calls, so they are
// unit-tested without a hidraw device.
#pragma once

#include "platform/hid/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hid::hidraw {

// The kernel names every HID device "BBBB:VVVV:PPPP.NNNN" (bus, vendor,
// product, instance; upper-case hex). The instance number grows with every
// device the kernel creates, so the name is unique to one plug-in.
struct HidSysName {
    uint16_t bus = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t instance = 0;
};
std::optional<HidSysName> ParseHidSysName(std::string_view name);

// The HID device's name inside a hidraw node's sysfs path, for example
// "/devices/.../0003:0603:1020.0007/hidraw/hidraw3" gives
// "0003:0603:1020.0007". Works on the path alone, so also for a node that is
// already gone (removal events). Empty when the path carries no such name.
std::string HidSysNameFromDevPath(std::string_view devPath);

// Collection paths: "hidraw:<HID device name>:colNN", NN the 1-based index
// of the top-level collection in descriptor order, at least two decimal
// digits. Example: "hidraw:0003:0603:1020.0007:col02".
std::string CollectionPath(std::string_view sysName, int index);

struct CollectionAddress {
    std::string sysName;
    int index = 0;  // 1-based
};
// Inverse of CollectionPath; std::nullopt for anything it cannot have made.
std::optional<CollectionAddress> ParseCollectionPath(std::string_view path);

// Listing order of HID devices: by instance number (plug order), then name.
bool SysNameLess(std::string_view a, std::string_view b);

// Largest buffer the hidraw feature ioctls take (the ioctl size field has 14 bits).
inline constexpr size_t kMaxIoctlLength = (1u << 14) - 1;

// How many bytes a feature report with id `reportId` takes on the wire when
// the caller passes `callerLength` bytes: the length the device declares for
// that report (id byte included), or the caller's length when the device
// declares no feature report with that id.
size_t FeatureWireLength(const ReportDescriptor& descriptor, uint8_t reportId, size_t callerLength);

}  // namespace hid::hidraw
