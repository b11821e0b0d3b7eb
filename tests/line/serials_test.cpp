// Which numbers of a job's range go out, and how a block is written down.
#include "line/serials.h"

#include <gtest/gtest.h>

namespace {

TEST(LineSerials, FreshNumbersPassOverTheReservedOnesAndStopAtTheRangeAndTheCap) {
    struct Case {
        int64_t first, last, quantity, count;
        std::vector<int64_t> taken;
        int64_t nextAfter;
    };
    // The expected lists show what is passed over: 0x0000, 0x1234, 0xAA55 and 0xFFFF. A
    // passed-over number uses up neither count nor quantity, but next still moves beyond it, so
    // the one-number range at 0x1234 gives nothing and ends at 0x1235. A range used to its end
    // leaves next at last + 1, here 0x10000.
    const std::vector<Case> cases = {
        {0x0000, 0x0010, 100, 3, {0x0001, 0x0002, 0x0003}, 0x0004},
        {0x1232, 0x1240, 100, 4, {0x1232, 0x1233, 0x1235, 0x1236}, 0x1237},
        {0xAA53, 0xAA60, 100, 3, {0xAA53, 0xAA54, 0xAA56}, 0xAA57},
        {0xFFFC, 0xFFFF, 100, 9, {0xFFFC, 0xFFFD, 0xFFFE}, 0x10000},
        {0x0100, 0x01FF, 2, 9, {0x0100, 0x0101}, 0x0102},  // the cap
        {0x1234, 0x1234, 100, 5, {}, 0x1235},
    };
    for (const auto& c : cases) {
        line::FreshNumbers from{c.first, c.last, 0, c.quantity};
        EXPECT_EQ(line::TakeFresh(from, c.count), c.taken) << std::hex << c.first;
        EXPECT_EQ(from.next, c.nextAfter) << std::hex << c.first;
        EXPECT_EQ(from.handedOut, static_cast<int64_t>(c.taken.size()));
    }
}

TEST(LineSerials, ABlockIsWrittenAsItsRanges) {
    using Ranges = std::vector<std::pair<int64_t, int64_t>>;
    // Both ends of a range are inclusive, so a lone 5 becomes {5, 5}; the gaps at 4 and 6 split
    // the last block in three.
    EXPECT_EQ(line::AsRanges({}), Ranges{});
    EXPECT_EQ(line::AsRanges({5}), (Ranges{{5, 5}}));
    EXPECT_EQ(line::AsRanges({1, 2, 3, 5, 7, 8}), (Ranges{{1, 3}, {5, 5}, {7, 8}}));
}

}  // namespace
