// Finds and opens the touchpad's HID collections.
//
// HidFindCollection is the generic finder: it walks the present collections
// and opens the first one whose device matches an identifier text
// ("VID_xxxx&PID_xxxx"), a usage page, a usage and an optional test of the
// report lengths. FindDevice uses it twice for the touchpad's command and
// data collections.
#pragma once

#include "platform/hid/hid.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quillet {

class Quillet;

// Capability filter: (open handle, input, output, feature report length) ->
// whether to accept. Lengths count the report id byte.
using CapabilityFilter = bool (*)(hid::Device& device, int inputLength, int outputLength, int featureLength);

// Feature 8 and input 8: the command collection (hDevice).
bool IsCommandCollection(hid::Device& device, int inputLength, int outputLength, int featureLength);
// Feature 8 and no input: the data collection (hData).
bool IsDataCollection(hid::Device& device, int inputLength, int outputLength, int featureLength);

// "VID_%04X&PID_%04X".
std::string FormatDeviceId(uint16_t vid, uint16_t pid);

// Whether a collection's path names the device `id` stands for. A path with
// the "VID_xxxx&PID_xxxx" text (Windows, the simulated bus) is searched for
// `id` without regard to case; a path without it (Linux hidraw) matches when
// the collection's own ids are the ones `id` was made from.
bool InterfaceNameMatches(const std::string& path, uint16_t pathVid, uint16_t pathPid, const std::string& id);

// Examines one collection: returns it opened when it matches, else null.
// capsOut and pathOut are optional; pathOut receives at most pathLength - 1
// characters of the path.
std::unique_ptr<hid::Device> HidOpenIfMatch(hid::Backend& backend, const hid::CollectionInfo& iface, uint16_t usagePage,
                                            uint16_t usage, const char* id, CapabilityFilter filter,
                                            hid::CollectionInfo* capsOut, std::string* pathOut, size_t pathLength);

// The first present collection that matches, opened; null when none does or
// id is null.
std::unique_ptr<hid::Device> HidFindCollection(hid::Backend& backend, uint16_t usagePage, uint16_t usage,
                                               const char* id, CapabilityFilter filter = nullptr,
                                               hid::CollectionInfo* capsOut = nullptr, std::string* pathOut = nullptr,
                                               size_t pathLength = 0);

// Opens the configured touchpad's command and data collections on `backend`
// and stores them in quillet.context (null for one not found), closing the
// earlier ones first. Returns whether both were opened. Window thread only.
bool FindDevice(Quillet& quillet, hid::Backend& backend);

}  // namespace quillet
