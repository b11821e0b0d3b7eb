// Report descriptors of the devices the two programs serve, shared by the
// simulated models, the uhid transport and the parser's tests, so that all of
// them present the same collections.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::descriptors {

inline constexpr uint16_t kIspVendorId = 0x0603;
inline constexpr uint16_t kIspProductId = 0x1020;
inline constexpr uint16_t kAppVendorId = 0x0603;  // application-mode defaults
inline constexpr uint16_t kAppProductId = 0xA014;

// The mouse in ISP mode: two vendor collections on usage page 0xFF00.
//   col01 command collection, usage 0x01: feature report 5, 5 data bytes -> 6
//   col02 data collection,    usage 0x02: feature report 6, 2049 data bytes -> 2050
inline const std::vector<uint8_t>& IspMouseDescriptor() {
    static const std::vector<uint8_t> kD = {
        0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
        0x09, 0x01,        // Usage (0x01)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x05,        //   Report ID (5)
        0x09, 0x01,        //   Usage (0x01)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x05,        //   Report Count (5)
        0xB1, 0x02,        //   Feature (Data, Var, Abs)
        0xC0,              // End Collection
        0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
        0x09, 0x02,        // Usage (0x02)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x06,        //   Report ID (6)
        0x09, 0x02,        //   Usage (0x02)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x96, 0x01, 0x08,  //   Report Count (2049)
        0xB1, 0x02,        //   Feature (Data, Var, Abs)
        0xC0,              // End Collection
    };
    return kD;
}

// The mouse in application mode: a mouse collection (report 1) and one
// vendor collection on usage page 0xFF00 that takes the enter-ISP request.
//   col01 Generic Desktop / Mouse: input report 1, 4 data bytes -> 5
//   col02 vendor 0xFF00 usage 0x01: feature report 5, 5 data bytes -> 6
inline const std::vector<uint8_t>& AppMouseDescriptor() {
    static const std::vector<uint8_t> kD = {
        0x05, 0x01,        // Usage Page (Generic Desktop)
        0x09, 0x02,        // Usage (Mouse)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x01,        //   Report ID (1)
        0x09, 0x01,        //   Usage (Pointer)
        0xA1, 0x00,        //   Collection (Physical)
        0x05, 0x09,        //     Usage Page (Button)
        0x19, 0x01,        //     Usage Minimum (1)
        0x29, 0x03,        //     Usage Maximum (3)
        0x15, 0x00,        //     Logical Minimum (0)
        0x25, 0x01,        //     Logical Maximum (1)
        0x95, 0x03,        //     Report Count (3)
        0x75, 0x01,        //     Report Size (1)
        0x81, 0x02,        //     Input (Data, Var, Abs)
        0x95, 0x01,        //     Report Count (1)
        0x75, 0x05,        //     Report Size (5)
        0x81, 0x01,        //     Input (Const)
        0x05, 0x01,        //     Usage Page (Generic Desktop)
        0x09, 0x30,        //     Usage (X)
        0x09, 0x31,        //     Usage (Y)
        0x09, 0x38,        //     Usage (Wheel)
        0x15, 0x81,        //     Logical Minimum (-127)
        0x25, 0x7F,        //     Logical Maximum (127)
        0x75, 0x08,        //     Report Size (8)
        0x95, 0x03,        //     Report Count (3)
        0x81, 0x06,        //     Input (Data, Var, Rel)
        0xC0,              //   End Collection
        0xC0,              // End Collection
        0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
        0x09, 0x01,        // Usage (0x01)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x05,        //   Report ID (5)
        0x09, 0x01,        //   Usage (0x01)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x05,        //   Report Count (5)
        0xB1, 0x02,        //   Feature (Data, Var, Abs)
        0xC0,              // End Collection
    };
    return kD;
}

// The touchpad: a mouse collection, then two vendor collections with usage
// page 0xFF00 and usage 0x60 that the updater tells apart by their lengths.
//   col01 Generic Desktop / Mouse: input report 1, 3 data bytes -> 4
//   col02 command collection: input and feature report 0x30, 7 data bytes -> 8 and 8
//   col03 data collection: feature report 0x31, 7 data bytes -> 8; no input
inline const std::vector<uint8_t>& TouchpadDescriptor() {
    static const std::vector<uint8_t> kD = {
        0x05, 0x01,        // Usage Page (Generic Desktop)
        0x09, 0x02,        // Usage (Mouse)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x01,        //   Report ID (1)
        0x09, 0x01,        //   Usage (Pointer)
        0xA1, 0x00,        //   Collection (Physical)
        0x05, 0x09,        //     Usage Page (Button)
        0x19, 0x01,        //     Usage Minimum (1)
        0x29, 0x02,        //     Usage Maximum (2)
        0x15, 0x00,        //     Logical Minimum (0)
        0x25, 0x01,        //     Logical Maximum (1)
        0x95, 0x02,        //     Report Count (2)
        0x75, 0x01,        //     Report Size (1)
        0x81, 0x02,        //     Input (Data, Var, Abs)
        0x95, 0x06,        //     Report Count (6)
        0x81, 0x01,        //     Input (Const)
        0x05, 0x01,        //     Usage Page (Generic Desktop)
        0x09, 0x30,        //     Usage (X)
        0x09, 0x31,        //     Usage (Y)
        0x15, 0x81,        //     Logical Minimum (-127)
        0x25, 0x7F,        //     Logical Maximum (127)
        0x75, 0x08,        //     Report Size (8)
        0x95, 0x02,        //     Report Count (2)
        0x81, 0x06,        //     Input (Data, Var, Rel)
        0xC0,              //   End Collection
        0xC0,              // End Collection
        0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
        0x09, 0x60,        // Usage (0x60)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x30,        //   Report ID (0x30)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x07,        //   Report Count (7)
        0x09, 0x61,        //   Usage (0x61)
        0x81, 0x02,        //   Input (Data, Var, Abs)
        0x09, 0x62,        //   Usage (0x62)
        0xB1, 0x02,        //   Feature (Data, Var, Abs)
        0xC0,              // End Collection
        0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
        0x09, 0x60,        // Usage (0x60)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x31,        //   Report ID (0x31)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x07,        //   Report Count (7)
        0x09, 0x63,        //   Usage (0x63)
        0xB1, 0x02,        //   Feature (Data, Var, Abs)
        0xC0,              // End Collection
    };
    return kD;
}

}  // namespace sim::descriptors
