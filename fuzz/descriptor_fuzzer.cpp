// The report-descriptor parser on any bytes, as a device could send them.
//
// Beyond "no crash, leak, hang or undefined behaviour" it checks that a
// descriptor it accepts gives sane figures: at least one collection; every
// report within a 16-bit length; each collection's lengths are its longest
// report of that kind plus the id byte; a collection's reports are part of
// the device's; without report ids only id 0 is used.
#include "platform/hid/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "descriptor_fuzzer: %s\n", what);
    std::abort();
}

// The byte length the capability record gives for `bits`.
size_t Length(const hid::ReportBits& bits) {
    size_t longest = 0;
    for (const auto& [id, n] : bits) {
        (void)id;
        if (hid::ReportByteLength(n) > 0xFFFF) Fail("a report longer than a 16-bit length");
        if (hid::ReportByteLength(n) > longest) longest = hid::ReportByteLength(n);
    }
    return longest;
}

void CheckPart(const hid::ReportBits& mine, const hid::ReportBits& device, bool usesIds) {
    for (const auto& [id, n] : mine) {
        if (!usesIds && id != 0) Fail("a report id in a descriptor without ids");
        const auto it = device.find(id);
        if (it == device.end() || it->second < n) Fail("a collection's report is not part of the device's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = hid::ParseReportDescriptor(data, size);
    if (!parsed) return 0;
    const hid::ReportDescriptor& d = *parsed;
    if (d.collections.empty()) Fail("accepted without a top-level collection");
    for (const hid::ReportBits* all : {&d.inputBits, &d.outputBits, &d.featureBits}) {
        (void)Length(*all);
        CheckPart(*all, *all, d.usesReportIds);
    }
    for (const auto& [id, n] : d.featureBits)
        if (d.FeatureReportLength(id) != hid::ReportByteLength(n)) Fail("feature length differs from its bits");
    for (const hid::TopLevelCollection& c : d.collections) {
        if (c.inputReportLength != Length(c.inputBits) || c.outputReportLength != Length(c.outputBits) ||
            c.featureReportLength != Length(c.featureBits))
            Fail("a collection's length is not its longest report");
        CheckPart(c.inputBits, d.inputBits, d.usesReportIds);
        CheckPart(c.outputBits, d.outputBits, d.usesReportIds);
        CheckPart(c.featureBits, d.featureBits, d.usesReportIds);
    }
    return 0;
}
