/*
 * Converts HID device names and collection paths to fields and back, working on strings alone.
 * ParseHidSysName is the shared test: the device path search, the collection path parser and the
 * sort all go through it. A parse that fails gives an empty result.
 */
#include "platform/hid/linux/hidraw_names.h"

#include "platform/text.h"

#include <cstdio>

namespace hid::hidraw {
namespace {

// Exactly four hex digits.
std::optional<uint16_t> Hex4(std::string_view s) {
    if (s.size() != 4) return std::nullopt;
    const auto v = platform::ParseHexDigits(s);
    if (!v) return std::nullopt;
    return static_cast<uint16_t>(*v);
}

}  // namespace

std::optional<HidSysName> ParseHidSysName(std::string_view name) {
    // "BBBB:VVVV:PPPP.NNNN": fixed fields, then at least four instance digits.
    if (name.size() < 19 || name[4] != ':' || name[9] != ':' || name[14] != '.') return std::nullopt;
    auto bus = Hex4(name.substr(0, 4));
    auto vid = Hex4(name.substr(5, 4));
    auto pid = Hex4(name.substr(10, 4));
    if (!bus || !vid || !pid) return std::nullopt;
    std::string_view inst = name.substr(15);
    const auto n = platform::ParseHexDigits(inst);
    if (!n) return std::nullopt;
    return HidSysName{*bus, *vid, *pid, *n};
}

std::string HidSysNameFromDevPath(std::string_view devPath) {
    // The HID device is the nearest ancestor whose name has the HID form.
    while (!devPath.empty()) {
        // Tries components from the right: for ".../0003:0603:1020.0007/hidraw/hidraw3" it rejects
        // "hidraw3" and "hidraw", then returns "0003:0603:1020.0007".
        size_t slash = devPath.rfind('/');
        std::string_view last = slash == std::string_view::npos ? devPath : devPath.substr(slash + 1);
        if (ParseHidSysName(last)) return std::string(last);
        if (slash == std::string_view::npos) break;
        devPath = devPath.substr(0, slash);
    }
    return {};
}

std::string CollectionPath(std::string_view sysName, int index) {
    char col[16];
    // Two digits is a minimum width: 7 gives ":col07", 123 gives ":col123".
    std::snprintf(col, sizeof col, ":col%02d", index);
    return "hidraw:" + std::string(sysName) + col;
}

std::optional<CollectionAddress> ParseCollectionPath(std::string_view path) {
    constexpr std::string_view kPrefix = "hidraw:";
    if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    size_t col = path.rfind(":col");
    if (col == std::string_view::npos) return std::nullopt;
    std::string_view name = path.substr(0, col);
    std::string_view digits = path.substr(col + 4);
    // At most four digits keeps the index at 9999 or below, so the sum cannot overflow.
    if (!ParseHidSysName(name) || digits.size() < 2 || digits.size() > 4) return std::nullopt;
    int index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + (c - '0');
    }
    // Open() subtracts 1 to index its vector, so 0 must not get through.
    if (index < 1) return std::nullopt;
    // Only the spelling CollectionPath makes, so one collection has one path.
    if (CollectionPath(name, index) != std::string(kPrefix) + std::string(path)) return std::nullopt;
    return CollectionAddress{std::string(name), index};
}

bool SysNameLess(std::string_view a, std::string_view b) {
    auto pa = ParseHidSysName(a);
    auto pb = ParseHidSysName(b);
    // Compared as numbers because instances can outgrow four digits: FFFF sorts before 10000,
    // which text order would reverse.
    if (pa && pb && pa->instance != pb->instance) return pa->instance < pb->instance;
    if (pa.has_value() != pb.has_value()) return pa.has_value();  // odd names last
    return a < b;
}

size_t FeatureWireLength(const ReportDescriptor& descriptor, uint8_t reportId, size_t callerLength) {
    // A length of 0 means the id is not declared. With 6 declared, a 2050-byte call gives 6; with
    // 0, it gives 2050.
    size_t declared = descriptor.FeatureReportLength(reportId);
    return declared ? declared : callerLength;
}

}  // namespace hid::hidraw
