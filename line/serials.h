// The serial numbers of a job's range that may go out, and how a block of
// them is written down. No database here.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace line {

// Where fresh numbers of a job stand.
struct FreshNumbers {
    int64_t next = 0;       // the first number not looked at yet
    int64_t last = 0;       // the range's last number
    int64_t handedOut = 0;  // fresh numbers handed out so far
    int64_t quantity = 0;   // at most this many ever
};

// Takes up to `count` fresh numbers from `from`, in order, passing over the
// reserved ones (a device never gets 0x0000, 0x1234, 0xAA55 or 0xFFFF), and
// moves `from` on past what it looked at.
std::vector<int64_t> TakeFresh(FreshNumbers& from, int64_t count);

// Sorted numbers as inclusive ranges: {1,2,3,5} -> {{1,3},{5,5}}.
std::vector<std::pair<int64_t, int64_t>> AsRanges(const std::vector<int64_t>& sorted);

// Whether a device may get this number: 16 bits and not reserved.
bool IsAssignableSerial(int64_t serial);
// How many numbers of first..last (inclusive) a device may get.
int64_t CountAssignable(int64_t first, int64_t last);

}  // namespace line
