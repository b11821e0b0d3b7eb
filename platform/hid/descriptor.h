// HID report-descriptor parser.
//
// Splits a device's report descriptor into its top-level collections and gives
// each the numbers the Windows HID parser puts in its capability record: usage
// page, usage and the input/output/feature report lengths. A length is the
// longest report of that kind among the report ids used in the collection, in
// whole bytes, plus one byte for the report id; the id byte is counted even
// when the device uses no report ids. 0 when the collection has no report of
// that kind.
//
// Plain C++, no OS calls: the Linux backend splits hidraw nodes with it, and
// the simulated models and tests use it everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace hid {

// Report data size in bits per report id (0 = the device uses no ids).
using ReportBits = std::map<uint8_t, uint32_t>;

struct TopLevelCollection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    // The reports of each kind that main items of this collection add to.
    ReportBits inputBits;
    ReportBits outputBits;
    ReportBits featureBits;
};

struct ReportDescriptor {
    std::vector<TopLevelCollection> collections;  // in descriptor order
    bool usesReportIds = false;
    // Device-wide report sizes, as they travel on the wire: the kernel keeps
    // one report per id and kind for the whole device, whichever collection
    // its fields sit in.
    ReportBits inputBits;
    ReportBits outputBits;
    ReportBits featureBits;

    // Length in bytes (the id byte included) of the feature report `reportId`
    // as the device declares it; 0 when the device declares no such report.
    // A device without report ids declares only id 0.
    size_t FeatureReportLength(uint8_t reportId) const;
};

// Parses a report descriptor. std::nullopt when it is malformed: an item runs
// past the end, collections do not balance, a pop without a push, report id
// 0, a report too long for a 16-bit length, or no top-level collection at all.
// Never reads outside [data, data + len).
std::optional<ReportDescriptor> ParseReportDescriptor(const uint8_t* data, size_t len);

inline std::optional<ReportDescriptor> ParseReportDescriptor(const std::vector<uint8_t>& d) {
    return ParseReportDescriptor(d.data(), d.size());
}

// Bytes on the wire for a report of `bits` data bits: whole bytes plus the id byte.
inline size_t ReportByteLength(uint32_t bits) { return (static_cast<size_t>(bits) + 7) / 8 + 1; }

}  // namespace hid
