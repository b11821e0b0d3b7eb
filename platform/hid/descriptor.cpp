#include "platform/hid/descriptor.h"

#include <algorithm>

namespace hid {
namespace {

// Item types and tags of the short item prefix (HID 1.11, 6.2.2).
constexpr uint8_t kMain = 0, kGlobal = 1, kLocal = 2;

enum MainTag : uint8_t { Input = 0x8, Output = 0x9, Collection = 0xA, Feature = 0xB, EndCollection = 0xC };
enum GlobalTag : uint8_t {
    UsagePage = 0x0,
    ReportSize = 0x7,
    ReportId = 0x8,
    ReportCount = 0x9,
    Push = 0xA,
    Pop = 0xB
};
enum LocalTag : uint8_t { Usage = 0x0, UsageMinimum = 0x1 };

constexpr uint8_t kLongItemPrefix = 0xFE;
// A 16-bit report length holds at most 65534 data bytes besides the id.
constexpr uint64_t kMaxReportBits = 65534ull * 8;
// Far beyond any real device; only keeps a hostile descriptor from growing the stack.
constexpr size_t kMaxPushDepth = 64;

struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

struct Local {
    bool haveUsage = false;
    uint32_t usage = 0;     // first usage or usage minimum of the item
    bool extended = false;  // a 4-byte usage carries its own page in the high half
};

uint16_t LengthOf(const ReportBits& bits) {
    uint32_t longest = 0;
    bool any = false;
    for (const auto& [id, n] : bits) {
        (void)id;
        longest = std::max(longest, n);
        any = true;
    }
    return any ? static_cast<uint16_t>(ReportByteLength(longest)) : 0;
}

bool AddBits(ReportBits& bits, uint8_t id, uint64_t n) {
    uint64_t total = static_cast<uint64_t>(bits[id]) + n;
    if (total > kMaxReportBits) return false;
    bits[id] = static_cast<uint32_t>(total);
    return true;
}

}  // namespace

size_t ReportDescriptor::FeatureReportLength(uint8_t reportId) const {
    auto it = featureBits.find(reportId);
    return it == featureBits.end() ? 0 : ReportByteLength(it->second);
}

std::optional<ReportDescriptor> ParseReportDescriptor(const uint8_t* data, size_t len) {
    if (!data) return std::nullopt;
    ReportDescriptor out;
    Globals g;
    std::vector<Globals> stack;
    Local local;
    int depth = 0;
    TopLevelCollection* top = nullptr;  // the open top-level collection, if any

    size_t pos = 0;
    while (pos < len) {
        const uint8_t prefix = data[pos];
        if (prefix == kLongItemPrefix) {
            // Long item: prefix, data size, tag, data. No defined long items exist; skip.
            if (len - pos < 3) return std::nullopt;
            const size_t size = data[pos + 1];
            if (len - pos - 3 < size) return std::nullopt;
            pos += 3 + size;
            continue;
        }
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        if (len - pos - 1 < size) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(data[pos + 1 + i]) << (8 * i);
        pos += 1 + size;

        if (type == kMain) {
            switch (tag) {
            case Collection:
                if (depth == 0) {
                    TopLevelCollection c;
                    if (local.haveUsage) {
                        const uint32_t page = local.extended ? (local.usage >> 16) : g.usagePage;
                        c.usagePage = static_cast<uint16_t>(page);
                        c.usage = static_cast<uint16_t>(local.usage & 0xFFFF);
                    } else {
                        c.usagePage = static_cast<uint16_t>(g.usagePage);
                    }
                    out.collections.push_back(std::move(c));
                    top = &out.collections.back();
                }
                ++depth;
                break;
            case EndCollection:
                if (depth == 0) return std::nullopt;
                if (--depth == 0) top = nullptr;
                break;
            case Input:
            case Output:
            case Feature: {
                const uint64_t bits = static_cast<uint64_t>(g.reportSize) * g.reportCount;
                ReportBits ReportDescriptor::*all = tag == Input    ? &ReportDescriptor::inputBits
                                                    : tag == Output ? &ReportDescriptor::outputBits
                                                                    : &ReportDescriptor::featureBits;
                if (!AddBits(out.*all, g.reportId, bits)) return std::nullopt;
                // Fields outside every collection reach the wire but no
                // collection's capabilities.
                if (top) {
                    ReportBits TopLevelCollection::*mine = tag == Input    ? &TopLevelCollection::inputBits
                                                           : tag == Output ? &TopLevelCollection::outputBits
                                                                           : &TopLevelCollection::featureBits;
                    if (!AddBits(top->*mine, g.reportId, bits)) return std::nullopt;
                }
                break;
            }
            default:
                break;  // reserved main tags carry nothing we count
            }
            local = Local{};  // locals end with every main item
        } else if (type == kGlobal) {
            switch (tag) {
            case UsagePage:
                g.usagePage = value;
                break;
            case ReportSize:
                g.reportSize = value;
                break;
            case ReportCount:
                g.reportCount = value;
                break;
            case ReportId:
                if (value == 0 || value > 0xFF) return std::nullopt;
                g.reportId = static_cast<uint8_t>(value);
                out.usesReportIds = true;
                break;
            case Push:
                if (stack.size() >= kMaxPushDepth) return std::nullopt;
                stack.push_back(g);
                break;
            case Pop:
                if (stack.empty()) return std::nullopt;
                g = stack.back();
                stack.pop_back();
                break;
            default:
                break;  // logical/physical ranges, units: no effect on lengths
            }
        } else if (type == kLocal) {
            // The collection takes the first usage (or usage minimum) given.
            if ((tag == Usage || tag == UsageMinimum) && !local.haveUsage) {
                local.haveUsage = true;
                local.usage = value;
                local.extended = size == 4;
            }
        }
        // Type 3 (reserved) short items are skipped, as the kernel does.
    }

    if (depth != 0 || out.collections.empty()) return std::nullopt;
    for (auto& c : out.collections) {
        c.inputReportLength = LengthOf(c.inputBits);
        c.outputReportLength = LengthOf(c.outputBits);
        c.featureReportLength = LengthOf(c.featureBits);
    }
    return out;
}

}  // namespace hid
