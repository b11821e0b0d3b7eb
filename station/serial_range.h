// A run of serial numbers as the line server hands them out and the
// station's ledger keeps them: both sides of the station speak of the same
// thing, so it has one definition.
#pragma once

#include <cstdint>

namespace station {

struct SerialRange {
    uint16_t first = 0, last = 0;  // inclusive
    bool operator==(const SerialRange&) const = default;
};

}  // namespace station
