// The serial numbers a device must never get. A device keeps 16 bits of its
// number; the gang programmer, the stations' leased blocks and the line
// server all skip these, so the list lives below all of them.
#pragma once

#include <cstdint>

namespace records {

// 0x0000, 0x1234, 0xAA55 and 0xFFFF: the values a blank or a test pattern
// leaves in a device's information block.
constexpr bool IsReservedSerial16(uint16_t serial) {
    return serial == 0x0000 || serial == 0x1234 || serial == 0xAA55 || serial == 0xFFFF;
}

}  // namespace records
