/*
 * Locates the touchpad's command and data collections and keeps them open in the updater's
 * context. FindDevice makes an id text from the configured ids and runs the same search twice,
 * each time with another report-length filter. The search narrows the list of collections where it
 * can, then takes them in list order: name first, then opening, then usage and lengths. A
 * collection that fails after it was opened is closed again as its unique_ptr goes out of scope.
 */
#include "touchpad_updater/hidfind.h"

#include "touchpad_updater/touchpad_wire.h"
#include "touchpad_updater/quillet.h"
#include "platform/text.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace quillet {

namespace {

// std::tolower is undefined for negative values other than EOF, and char may be signed, hence the
// cast to unsigned char first.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// An empty needle is found in any haystack, even an empty one: at i = 0 the inner loop has nothing
// to compare and k already equals the size.
bool ContainsIgnoreCase(const std::string& haystack, const std::string& needle) {
    if (needle.size() > haystack.size()) return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Lower(haystack[i + k]) == Lower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Does the path carry any "vid_xxxx&pid_xxxx" text?
bool HasIdText(const std::string& path) {
    auto hex4 = [&](size_t at) {
        if (at + 4 > path.size()) return false;
        for (size_t k = 0; k < 4; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(path[at + k]))) return false;
        return true;
    };
    // 17 is the length of the whole text: "vid_" and four digits fill offsets 0 to 7, '&' is at 8,
    // "pid_" at 9 to 12 and four digits at 13 to 16. The bound keeps each fixed offset below
    // inside the path.
    for (size_t i = 0; i + 17 <= path.size(); ++i) {
        if (Lower(path[i]) != 'v' || Lower(path[i + 1]) != 'i' || Lower(path[i + 2]) != 'd' || path[i + 3] != '_')
            continue;
        if (hex4(i + 4) && path[i + 8] == '&' && Lower(path[i + 9]) == 'p' && Lower(path[i + 10]) == 'i' &&
            Lower(path[i + 11]) == 'd' && path[i + 12] == '_' && hex4(i + 13))
            return true;
    }
    return false;
}

// The collections that can match the id. An id naming one device's ids is
// listed by the backend without opening any other device.
std::vector<hid::CollectionInfo> Candidates(hid::Backend& backend, const std::string& id) {
    // The short listing is used only if the parsed digits, formatted again, give back the same id
    // apart from case, as with "VID_1A2B&PID_0001". A partial id such as "VID_1A2B" goes through
    // the full listing and is still matched as a substring later.
    if (id.size() == 17 && id[8] == '&') {
        const auto vid = platform::ParseHexDigits(std::string_view(id).substr(4, 4));
        const auto pid = platform::ParseHexDigits(std::string_view(id).substr(13, 4));
        if (vid && pid && platform::EqualsIgnoreCase(id, FormatDeviceId(uint16_t(*vid), uint16_t(*pid))))
            return backend.ListCollectionsOf({{uint16_t(*vid), uint16_t(*pid)}});
    }
    return backend.ListCollections();
}

}  // namespace

bool IsCommandCollection(hid::Device&, int inputLength, int, int featureLength) {
    return featureLength == kReportLength && inputLength == kReportLength;
}

// The two filters cannot both accept one collection, since the input length must be 0 here and
// kReportLength for the command collection.
bool IsDataCollection(hid::Device&, int inputLength, int, int featureLength) {
    return featureLength == kReportLength && inputLength == 0;
}

std::string FormatDeviceId(uint16_t vid, uint16_t pid) {
    char id[40];
    std::snprintf(id, sizeof id, "VID_%04X&PID_%04X", vid, pid);
    return id;
}

// Id text in the path decides alone: if it names another device, the ids reported beside it are
// not consulted. Only a path without such text, like /dev/hidraw0, falls back to them; 0x1A2B and
// 1 are then compared as "VID_1A2B&PID_0001".
bool InterfaceNameMatches(const std::string& path, uint16_t pathVid, uint16_t pathPid, const std::string& id) {
    if (ContainsIgnoreCase(path, id)) return true;
    if (HasIdText(path)) return false;
    return ContainsIgnoreCase(FormatDeviceId(pathVid, pathPid), id);
}

std::unique_ptr<hid::Device> HidOpenIfMatch(hid::Backend& backend, const hid::CollectionInfo& iface, uint16_t usagePage,
                                            uint16_t usage, const char* id, CapabilityFilter filter,
                                            hid::CollectionInfo* capsOut, std::string* pathOut, size_t pathLength) {
    if (!id) return nullptr;
    // Collections of other devices are never opened.
    if (!InterfaceNameMatches(iface.path, iface.vendorId, iface.productId, id)) return nullptr;
    // A collection that cannot be opened counts as no match, so the search moves on to the next
    // one.
    auto device = backend.Open(iface.path);
    if (!device) return nullptr;
    const hid::CollectionInfo caps = device->Info();
    if (caps.usagePage != usagePage || caps.usage != usage) return nullptr;
    if (filter && !filter(*device, caps.inputReportLength, caps.outputReportLength, caps.featureReportLength))
        return nullptr;
    // Both outputs are written only after every test has passed; on a null return they keep what
    // the caller had in them.
    if (capsOut) *capsOut = caps;
    // One place of pathLength is held back, so a length of 1 yields an empty text, and 0 leaves
    // pathOut alone.
    if (pathOut && pathLength > 0) *pathOut = platform::CutToUtf16Units(iface.path, pathLength - 1);
    return device;
}

std::unique_ptr<hid::Device> HidFindCollection(hid::Backend& backend, uint16_t usagePage, uint16_t usage,
                                               const char* id, CapabilityFilter filter, hid::CollectionInfo* capsOut,
                                               std::string* pathOut, size_t pathLength) {
    if (!id) return nullptr;
    for (const auto& iface : Candidates(backend, id))
        if (auto device = HidOpenIfMatch(backend, iface, usagePage, usage, id, filter, capsOut, pathOut, pathLength))
            return device;
    return nullptr;
}

bool FindDevice(Quillet& quillet, hid::Backend& backend) {
    UpdaterContext& context = quillet.context;
    const std::string id = FormatDeviceId(context.vid, context.pid);
    quillet.debugLog.Print("FindDevice: %s", id.c_str());
    // The earlier handles are closed before the new ones are looked for.
    context.SetHandles(nullptr, nullptr);
    std::shared_ptr<hid::Device> hDevice =
        HidFindCollection(backend, kTouchpadUsagePage, kTouchpadUsage, id.c_str(), IsCommandCollection);
    std::shared_ptr<hid::Device> hData =
        HidFindCollection(backend, kTouchpadUsagePage, kTouchpadUsage, id.c_str(), IsDataCollection);
    quillet.debugLog.Print("FindDevice: hDevice=0x%" PRIxPTR ", hData=0x%" PRIxPTR,
                           hDevice ? hDevice->HandleValue() : 0, hData ? hData->HandleValue() : 0);
    // Worked out before the moves below, which leave both local pointers null.
    const bool found = hDevice && hData;
    // A handle found without its partner is stored too, although the result is false; BurnFirmware
    // reports the null one as TouchpadMissing when a step needs it.
    context.SetHandles(std::move(hDevice), std::move(hData));
    return found;
}

}  // namespace quillet
