/*
 * Checks the HID report descriptor parser against known devices, hand-made descriptors, damaged
 * ones and random bytes. The known devices come from one table that pairs descriptor bytes with
 * the lengths Windows reports, and two parameterized tests run over it: one parses the whole
 * descriptor, the other each shorter cut of it. The remaining tests look at single rules, such as
 * lengths by report id or the scope of pushed state. Expected report lengths count one leading
 * byte for the report id, even where the device uses no ids.
 */
#include "platform/hid/descriptor.h"
#include "sim/descriptors/known_descriptors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hid {
namespace {

using Bytes = std::vector<uint8_t>;

// The member order is the one the table's initializers rely on. The defaulted comparison lets
// whole vectors of Caps be compared in one expectation.
struct Caps {
    uint16_t usagePage, usage, input, output, feature;
    bool operator==(const Caps&) const = default;
};

// GoogleTest uses this to print a mismatch; the stream goes back to decimal after the usage, so
// lengths read as plain byte counts.
std::ostream& operator<<(std::ostream& os, const Caps& c) {
    return os << std::hex << "{page 0x" << c.usagePage << " usage 0x" << c.usage << std::dec << " in " << c.input
              << " out " << c.output << " feature " << c.feature << "}";
}

struct KnownDevice {
    std::string name;
    Bytes descriptor;
    std::vector<Caps> windowsCaps;  // what HidP_GetCaps gives per top-level collection
};

// Standard three-button boot mouse, no report ids.
const Bytes kBootMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                          0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                          0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
                          0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

// Keyboard (report 1, with LED output), consumer control (2), system control (3).
const Bytes kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                         0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
                         0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75,
                         0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x05, 0x07, 0x19,
                         0x00, 0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,
                         0x19, 0x00, 0x2A, 0x3C, 0x02, 0x15, 0x00, 0x26, 0x3C, 0x02, 0x95, 0x01, 0x75, 0x10, 0x81,
                         0x00, 0xC0, 0x05, 0x01, 0x09, 0x80, 0xA1, 0x01, 0x85, 0x03, 0x19, 0x81, 0x29, 0x83, 0x15,
                         0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x95, 0x05, 0x81, 0x01, 0xC0};

// Vendor-page receiver interface: short (0x10) and long (0x11) reports in
// two collections, and a third collection with two report ids (0x20, 0x21)
// of different lengths, where the longer one counts.
const Bytes kVendorReceiver = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x10, 0x75, 0x08, 0x95, 0x06, 0x15,
                               0x00, 0x26, 0xFF, 0x00, 0x09, 0x01, 0x81, 0x00, 0x09, 0x01, 0x91, 0x00, 0xC0, 0x06,
                               0x00, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x11, 0x75, 0x08, 0x95, 0x13, 0x15, 0x00,
                               0x26, 0xFF, 0x00, 0x09, 0x02, 0x81, 0x00, 0x09, 0x02, 0x91, 0x00, 0xC0, 0x06, 0x00,
                               0xFF, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x20, 0x75, 0x08, 0x95, 0x0E, 0x15, 0x00, 0x26,
                               0xFF, 0x00, 0x09, 0x41, 0x81, 0x00, 0x09, 0x41, 0x91, 0x00, 0x85, 0x21, 0x95, 0x1F,
                               0x15, 0x00, 0x26, 0xFF, 0x00, 0x09, 0x42, 0x81, 0x00, 0x09, 0x42, 0x91, 0x00, 0xC0};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the
// descriptor's bytes.
void PrintTo(const KnownDevice& d, std::ostream* os) { *os << d.name; }

// Lengths are the largest report of each kind in a collection, in whole bytes plus one for the id.
// The boot mouse has 3 button bits, 5 padding bits and two 8-bit axes: 3 bytes, so 4. The
// keyboard's input is 8 + 8 + 48 bits, so 9, and its LED output 5 + 3 bits, so 2. The receiver's
// third collection has reports of 14 and 31 bytes, and the longer gives 32. A length of 0 means no
// report of that kind.
std::vector<KnownDevice> KnownDevices() {
    return {
        {"BootMouse", kBootMouse, {{0x01, 0x02, 4, 0, 0}}},
        {"KeyboardConsumerSystem", kKeyboard, {{0x01, 0x06, 9, 2, 0}, {0x0C, 0x01, 3, 0, 0}, {0x01, 0x80, 2, 0, 0}}},
        {"VendorReceiver",
         kVendorReceiver,
         {{0xFF00, 0x01, 7, 7, 0}, {0xFF00, 0x02, 20, 20, 0}, {0xFF00, 0x04, 32, 32, 0}}},
        {"IspMouse", sim::descriptors::IspMouseDescriptor(), {{0xFF00, 0x01, 0, 0, 6}, {0xFF00, 0x02, 0, 0, 2050}}},
        {"AppMouse", sim::descriptors::AppMouseDescriptor(), {{0x01, 0x02, 5, 0, 0}, {0xFF00, 0x01, 0, 0, 6}}},
        {"Touchpad",
         sim::descriptors::TouchpadDescriptor(),
         {{0x01, 0x02, 4, 0, 0}, {0xFF00, 0x60, 8, 0, 8}, {0xFF00, 0x60, 0, 0, 8}}},
    };
}

class KnownDescriptorTest : public ::testing::TestWithParam<KnownDevice> {};

TEST_P(KnownDescriptorTest, GivesWindowsLengthsPerTopLevelCollection) {
    const auto& dev = GetParam();
    auto parsed = ParseReportDescriptor(dev.descriptor);
    ASSERT_TRUE(parsed);
    std::vector<Caps> got;
    for (const auto& c : parsed->collections)
        got.push_back({c.usagePage, c.usage, c.inputReportLength, c.outputReportLength, c.featureReportLength});
    EXPECT_EQ(got, dev.windowsCaps);
}

TEST_P(KnownDescriptorTest, EveryTruncationIsRejectedOrAPrefix) {
    // Run under ASan this also shows no read goes past the cut.
    const auto& dev = GetParam();
    const auto& d = dev.descriptor;
    for (size_t n = 0; n < d.size(); ++n) {
        // Copied to a buffer of its own, so that the allocation ends at the cut; a shorter length
        // over d would leave valid bytes behind it.
        Bytes cut(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
        auto parsed = ParseReportDescriptor(cut.data(), cut.size());
        if (!parsed) continue;
        // A cut that parses lies between whole items after a top-level End
        // Collection: it gives the collections before it, unchanged.
        ASSERT_LT(parsed->collections.size(), dev.windowsCaps.size()) << "cut at " << n;
        // The keyboard cut at 67 bytes, for example, ends with the first End Collection and must
        // give just {0x01, 0x06, 9, 2, 0}. The boot mouse has a single collection, so no cut of it
        // may parse, because a result without collections is not allowed either.
        for (size_t i = 0; i < parsed->collections.size(); ++i) {
            const auto& c = parsed->collections[i];
            EXPECT_EQ((Caps{c.usagePage, c.usage, c.inputReportLength, c.outputReportLength, c.featureReportLength}),
                      dev.windowsCaps[i])
                << "cut at " << n;
        }
    }
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Devices, KnownDescriptorTest, ::testing::ValuesIn(KnownDevices()),
                         [](const auto& param) { return param.param.name; });

// The lookup goes by report id over the whole device, not by collection: ids 5 and 6 are found
// although the table lists their lengths under two collections. An id without a feature report
// gives 0, and so does id 0 on a device that uses ids.
TEST(DescriptorTest, FeatureLengthPerReportIdIsDeviceWide) {
    auto isp = ParseReportDescriptor(sim::descriptors::IspMouseDescriptor());
    ASSERT_TRUE(isp);
    EXPECT_TRUE(isp->usesReportIds);
    EXPECT_EQ(isp->FeatureReportLength(5), 6u);
    EXPECT_EQ(isp->FeatureReportLength(6), 2050u);
    EXPECT_EQ(isp->FeatureReportLength(0), 0u);
    EXPECT_EQ(isp->FeatureReportLength(7), 0u);

    auto pad = ParseReportDescriptor(sim::descriptors::TouchpadDescriptor());
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->FeatureReportLength(0x30), 8u);
    EXPECT_EQ(pad->FeatureReportLength(0x31), 8u);
    EXPECT_EQ(pad->FeatureReportLength(0x01), 0u);  // input only
}

TEST(DescriptorTest, DeviceWithoutReportIdsDeclaresReportZero) {
    // Vendor collection, 3-byte feature report, no report ids.
    const Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x09, 0x01, 0xB1, 0x02, 0xC0};
    auto p = ParseReportDescriptor(d);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->usesReportIds);
    // 3 data bytes plus the id byte, which is counted though the device has no ids; report 0
    // stands for the unnumbered report.
    EXPECT_EQ(p->FeatureReportLength(0), 4u);
    EXPECT_EQ(p->FeatureReportLength(1), 0u);
    EXPECT_EQ(p->collections.at(0).featureReportLength, 4);
}

TEST(DescriptorTest, GlobalsPushPopExtendedUsagesNestingAndLongItems) {
    const Bytes d = {
        0x06, 0x00, 0xFF,              // Usage Page (0xFF00)
        0xA4,                          // Push
        0x05, 0x01,                    // Usage Page (Generic Desktop), pushed state kept
        0x75, 0x04, 0x95, 0x03,        // size 4, count 3
        0xB4,                          // Pop: page 0xFF00 again, size/count unset
        0x0B, 0x34, 0x12, 0x0C, 0xFF,  // Usage (extended: page 0xFF0C, usage 0x1234)
        0xA1, 0x01,                    // Collection (Application)
        0xFE, 0x02, 0x10, 0xAA, 0xBB,  //   long item (skipped)
        0x85, 0x02,                    //   Report ID 2
        0x75, 0x01, 0x95, 0x0C,        //   12 bits
        0xA1, 0x02,                    //   Collection (Logical)
        0x81, 0x02,                    //     Input: 12 bits
        0xA4, 0x95, 0x05, 0x81, 0x02,  //     Push; 5 more bits
        0xB4,                          //     Pop
        0xC0,                          //   End Collection
        0x81, 0x02,                    //   Input: 12 more bits -> 29 bits -> 4 bytes
        0x85, 0x03, 0x91, 0x02,        //   Output report 3: 12 bits -> 2 bytes
        0xC0,                          // End Collection
        0x19, 0x05, 0x29, 0x07,        // Usage Min/Max, no page change
        0xA1, 0x01, 0x85, 0x04, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x02, 0xC0,
    };
    // The first collection's input adds up across nesting: 12 bits in the inner collection, 5
    // after the push, and 12 again because the pop brings the count back, 29 in all. Size and
    // count also outlive a change of report id, so output report 3 has 12 bits, counted apart from
    // report 2.
    auto p = ParseReportDescriptor(d);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->collections.size(), 2u);
    const auto& a = p->collections[0];
    EXPECT_EQ(a.usagePage, 0xFF0C);
    EXPECT_EQ(a.usage, 0x1234);
    EXPECT_EQ(a.inputReportLength, 5);  // 29 bits -> 4 bytes + id
    EXPECT_EQ(a.outputReportLength, 3);
    EXPECT_EQ(a.featureReportLength, 0);
    const auto& b = p->collections[1];
    // The page comes from the pop near the start; the extended usage set a page for its own
    // collection only. With a usage range, the minimum, 5, names the collection.
    EXPECT_EQ(b.usagePage, 0xFF00);
    EXPECT_EQ(b.usage, 0x05);
    EXPECT_EQ(b.featureReportLength, 3);
}

TEST(DescriptorTest, MalformedDescriptorsAreRejected) {
    // Most cases break one rule in an otherwise plausible descriptor. 0x26 announces two data
    // bytes and has one, 0x0B announces four and has three, and the cut long item follows a
    // complete collection, so a good start does not save a bad tail. The first oversized report
    // asks for 65535 fields of 65535 bits. The second reaches the limit only by adding: 32768
    // bytes fit, but twice that is 65536.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"no collection", {0x05, 0x01, 0x75, 0x08}},
        {"item runs past end", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x26, 0xFF}},
        {"four-byte item cut", {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x0B, 0x01, 0x00, 0x00}},
        {"end without collection", {0x05, 0x01, 0xC0}},
        {"collection left open", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x81, 0x02}},
        {"pop without push", {0xB4, 0x05, 0x01, 0xA1, 0x01, 0xC0}},
        {"report id 0", {0x05, 0x01, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"report id over 255", {0x05, 0x01, 0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}},
        {"long item cut", {0xA1, 0x01, 0xC0, 0xFE, 0x05, 0x00, 0x01}},
        {"report too long for 16 bits",
         {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0x00, 0x00, 0x97, 0xFF, 0xFF, 0x00, 0x00, 0xB1, 0x02, 0xC0}},
        {"report summing past 16 bits", {0xA1, 0x01, 0x75, 0x08, 0x96, 0x00, 0x80, 0xB1, 0x02, 0xB1, 0x02, 0xC0}},
    };
    for (const auto& [name, d] : cases) EXPECT_FALSE(ParseReportDescriptor(d.data(), d.size())) << name;
    // A null pointer must be refused before its claimed length is used.
    EXPECT_FALSE(ParseReportDescriptor(nullptr, 4));
}

TEST(DescriptorTest, RandomBytesNeverCrash) {
    std::mt19937 rng(12345);
    // The distribution is over int because the standard does not allow it for byte types, hence
    // the cast below. Lengths include 0, and the fixed seed makes a failing run repeatable with
    // the same library.
    std::uniform_int_distribution<int> byte(0, 255), length(0, 64);
    for (int i = 0; i < 20000; ++i) {
        Bytes d(static_cast<size_t>(length(rng)));
        for (auto& b : d) b = static_cast<uint8_t>(byte(rng));
        // Exact bounds: the buffer is heap-allocated at its size, so ASan sees any overread.
        auto p = ParseReportDescriptor(d.data(), d.size());
        if (p) {
            // Random input that happens to parse must still keep the promise that success means at
            // least one collection.
            EXPECT_FALSE(p->collections.empty());
        }
    }
}

}  // namespace
}  // namespace hid
