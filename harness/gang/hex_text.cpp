/*
 * Bytes are cut into records of up to 16, each summed while it is printed; empty input gives the
 * end record alone.
 */
#include "harness/gang/hex_text.h"

#include <algorithm>
#include <cstdio>

namespace harness {

std::string IntelHexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    char buf[16];
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t n = std::min<size_t>(16, bytes.size() - at);
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
        std::snprintf(buf, sizeof buf, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at & 0xFFFF));
        text += buf;
        for (size_t i = 0; i < n; ++i) {
            sum += bytes[at + i];
            std::snprintf(buf, sizeof buf, "%02X", bytes[at + i]);
            text += buf;
        }
        // Makes the record's bytes sum to 0 modulo 256: one byte 01 at address 0 sums to 2 and
        // gets FE. The outer mask turns 0x100 into 00.
        std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += buf;
    }
    return text + ":00000001FF\n";
}

}  // namespace harness
