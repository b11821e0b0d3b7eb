/*
 * Counts, hands out and groups serial numbers. Counting and handing out walk the numbers one by
 * one and share the same test, so they agree on which are usable.
 */
#include "line/serials.h"

#include "platform/records/serial_numbers.h"

namespace line {

bool IsAssignableSerial(int64_t serial) {
    // The range is checked before the cast, which would turn 0x10000 into 0.
    return serial >= 0 && serial <= 0xFFFF && !records::IsReservedSerial16(static_cast<uint16_t>(serial));
}

int64_t CountAssignable(int64_t first, int64_t last) {
    int64_t count = 0;
    for (int64_t serial = first; serial <= last; ++serial) count += IsAssignableSerial(serial) ? 1 : 0;
    return count;
}

std::vector<int64_t> TakeFresh(FreshNumbers& from, int64_t count) {
    std::vector<int64_t> taken;
    while (static_cast<int64_t>(taken.size()) < count && from.next <= from.last && from.handedOut < from.quantity) {
        // Moves on before the test, so reserved numbers are passed for good without using up
        // quantity: two from 0x1233 are 0x1233 and 0x1235.
        const int64_t serial = from.next++;
        if (!IsAssignableSerial(serial)) continue;
        taken.push_back(serial);
        ++from.handedOut;
    }
    return taken;
}

std::vector<std::pair<int64_t, int64_t>> AsRanges(const std::vector<int64_t>& sorted) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (int64_t serial : sorted) {
        if (!ranges.empty() && ranges.back().second + 1 == serial)
            ranges.back().second = serial;
        else
            ranges.emplace_back(serial, serial);
    }
    return ranges;
}

}  // namespace line
