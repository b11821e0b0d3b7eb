// The Windows HID backend: SetupAPI for listing, hid.dll (HidD_*, HidP_GetCaps)
// for capabilities and feature reports, RegisterDeviceNotificationW for
// hot-plug.
//
// Paths are the device-interface paths SetupAPI gives (for example
// "\\?\hid#vid_0603&pid_1020&mi_00&col01#7&1b2c3d&0&0000#{4d1e55b2-...}"),
// converted to UTF-8. Windows gives every top-level collection a path of its
// own, and the listing keeps SetupAPI's order, in which the collections of one
// device follow each other. Windows compares these paths without regard to
// case (notifications may spell them differently from the listing).
//
// Feature reports. Windows moves exactly the collection's
// FeatureReportByteLength in every HidD_SetFeature/HidD_GetFeature and fails
// other lengths, so the backend always passes a buffer of exactly that length:
// the caller's bytes are copied in, cut or zero-padded; on a get, the buffer
// starts as the caller's bytes (report id, and whatever else the caller
// preset) and min(caller's length, report length) bytes are copied back.
// A collection without feature reports (length 0) gets the caller's buffer
// as it is, and Windows refuses it.
//
// Listing cost. ListCollections() opens every present collection (for
// queries only) to read its ids and capabilities. ListCollectionsOf() first
// reads the ids from the "VID_xxxx&PID_xxxx" part of each interface path and
// opens only the collections of the devices asked for, and those whose path
// carries no ids (they are asked for their attributes instead).
//
// Errors. On failure GetLastError() holds the system error code, and errno is
// set to the same number, so portable callers that log errno show what
// Windows said. When the interface list cannot be made (SetupDiGetClassDevsW
// fails), a listing also writes "SetupDiGetClassDevs failed: %x\n" with the
// system error code to the debugger output, and lists nothing.
#pragma once

#include "platform/hid/hid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace hid::win {

// What CreateSystemBackend() returns on Windows.
std::shared_ptr<Backend> CreateWindowsBackend();

// Vendor and product from the "VID_xxxx&PID_xxxx" part of a device path
// (any case). False when the path carries no such part.
bool ParseVidPid(std::string_view path, uint16_t& vendorId, uint16_t& productId);

// Whether an interface path belongs to one of these devices, by the
// "VID_xxxx&PID_xxxx" part of the path (any case). Unknown when the path
// carries no such part: then only the device itself can tell.
enum class PathMatch { Yes, No, Unknown };
PathMatch MatchPathIds(std::string_view path, const std::vector<DeviceIds>& ids);

// The caller's `len` bytes fitted to a report of `reportLen` bytes: cut, or
// zero-padded. A reportLen of 0 keeps the caller's length.
std::vector<uint8_t> FitFeatureBuffer(const uint8_t* data, size_t len, size_t reportLen);

// Class name of the monitor's message-only window, so tests can find it.
inline constexpr wchar_t kMonitorWindowClass[] = L"HidFirmwareToolsHotplugMonitor";

}  // namespace hid::win
