// The serial allocator on its own table, without threads or devices.
#include "gang_programmer/engine/serial_allocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <vector>

using gang::SerialAllocator;
using gang::SlotSerialTable;

namespace {

struct Allocator {
    // Declared before serials, which is built on it. The tests write numbers straight into table
    // and expect serials to work with them, so both must share one table.
    SlotSerialTable table{};
    SerialAllocator serials{table};
    explicit Allocator(int32_t base) { serials.Seed(base); }
};

TEST(SerialAllocator, SeedNumbersTheSlotsInARow) {
    // Slot index k gets base + k. From 0x7FFFFFFF the second slot wraps to INT32_MIN, where plain
    // signed addition would be undefined behaviour.
    Allocator a(0x7FFFFFFF);
    EXPECT_EQ(a.table[0], 0x7FFFFFFF);
    EXPECT_EQ(a.table[1], INT32_MIN) << "wraps instead of overflowing";
    Allocator b(10);
    for (int k = 0; k < gang::kSlotSerialCount; ++k) EXPECT_EQ(b.serials.NextOf(k), 10 + k);
}

// Step adds to one slot's number. If the sum, compared as a whole 32-bit value, is reserved (0,
// 0x1234, 0xAA55 or 0xFFFF), the slot gets the next usable number (1 after 0xFFFF) and the later
// slots are numbered on from it. With seed 0x1231, slot index 2 holds 0x1233; adding 1 hits
// 0x1234, so it becomes 0x1235 and the next slot 0x1236. Otherwise the other slots keep their
// numbers, even if two end up equal.
TEST(SerialAllocator, StepTable) {
    struct Case {
        const char* name;
        int32_t seed;
        int slot;
        int32_t step;
        std::vector<int32_t> after;  // table[slot .. slot + after.size() - 1]
    };
    const Case cases[] = {
        {"plain step", 1, 0, 3, {4, 2, 3}},
        {"onto 0xFFFF: renumbered from 1", 0xFFFE, 0, 1, {1, 2, 3}},
        {"onto 0x1234: this slot and the later ones renumbered", 0x1231, 2, 1, {0x1235, 0x1236}},
        {"onto 0xAA55", 0xAA54, 0, 1, {0xAA56, 0xAA57}},
        {"onto 0x0000", -1, 0, 1, {1, 2}},
        {"over 0x1234: nothing else changes", 0x1233, 0, 2, {0x1235, 0x1234}},
        {"reserved low bits above 0xFFFF: compared whole, no renumbering", 0x11233, 0, 1, {0x11234, 0x11234}},
        {"nothing to step by", 5, 0, 0, {5, 6}},
        {"a reserved number stays renumbered with nothing to step by", 0xFFFF, 0, 0, {1, 2}},
        {"last slot", 1, 15, 16, {32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Allocator a(c.seed);
        a.serials.Step(c.slot, c.step);
        for (size_t k = 0; k < c.after.size(); ++k)
            EXPECT_EQ(a.table[static_cast<size_t>(c.slot) + k], c.after[k]) << "slot index " << c.slot + int(k);
    }
}

// Take judges the low 16 bits: while they are reserved or, with noRepeat, already handed out, it
// moves the slot on by step. With step 0 only a reserved whole value can still change, as 0xAA55
// does to 0xAA56; 0x11234 stays and comes back with fresh false.
TEST(SerialAllocator, TakeTable) {
    struct Case {
        const char* name;
        int32_t seed;
        // Runs before the one looked at (on the allocator, after seeding).
        std::function<void(Allocator&)> before;
        int slot;
        int32_t step;
        bool noRepeat;
        bool fresh;
        std::optional<int32_t> serial;  // nothing: any
    };
    auto takeSlot1 = [](Allocator& a) { EXPECT_TRUE(a.serials.Take(0, 1, true).fresh); };
    const Case cases[] = {
        {"the slot's number as it is", 7, {}, 3, 16, true, true, 10},
        {"reserved: stepped past", 0x1234, {}, 0, 1, true, true, 0x1235},
        {"reserved 0: stepped by the device count", 0, {}, 0, 16, true, true, 16},
        {"reserved low 16 bits above 0xFFFF: stepped past", 0x11234, {}, 0, 1, true, true, 0x11235},
        {"repeat on the low 16 bits: stepped past", 1,
         [&](Allocator& a) {
             takeSlot1(a);
             // Same low 16 bits as the 1 just taken, but a different whole value; with noRepeat,
             // one step of 2 leads to 0x10003.
             a.table[1] = 0x10001;
         },
         1, 2, true, true, 0x10003},
        {"repeat allowed without automatic increase", 1,
         [&](Allocator& a) {
             takeSlot1(a);
             a.table[1] = 0x10001;
         },
         1, 2, false, true, 0x10001},
        {"repeat with nothing to step by: no fresh number", 1, takeSlot1, 0, 0, true, false, 1},
        {"reserved with nothing to step by: no fresh number", 0x11234, {}, 0, 0, true, false, 0x11234},
        {"reserved whole value with nothing to step by: renumbered", 0xAA55, {}, 0, 0, true, true, 0xAA56},
        {"every number handed out: no fresh number", 1,
         [](Allocator& a) {
             // Uses up the 16-bit range: at v = 0 the reserved 0 is stepped to 1, at v = 1 the
             // used 1 is stepped to 2, and so on. At the very end nothing is left to find, so
             // these results are not checked.
             for (int32_t v = 0; v <= 0xFFFF; ++v) {
                 a.table[0] = v;
                 (void)a.serials.Take(0, 1, true);
             }
             a.table[0] = 5;
         },
         0, 1, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Allocator a(c.seed);
        // An empty function marks a case without preparation; calling it would throw
        // std::bad_function_call.
        if (c.before) c.before(a);
        const SerialAllocator::Taken taken = a.serials.Take(c.slot, c.step, c.noRepeat);
        EXPECT_EQ(taken.fresh, c.fresh);
        if (c.serial) {
            EXPECT_EQ(taken.serial, *c.serial);
        }
        EXPECT_EQ(taken.serial, a.serials.NextOf(c.slot)) << "the number stays the slot's next one";
    }
}

TEST(SerialAllocator, ANumberThatWasNotFreshIsNotHandedOut) {
    Allocator a(1);
    // The low 16 bits are reserved and step 0 cannot move them. Had this number been recorded as
    // handed out, ValueToStore would give 0x11235, one past it.
    a.table[0] = 0x1234 + 0x10000;
    EXPECT_FALSE(a.serials.Take(0, 0, true).fresh);
    EXPECT_EQ(a.serials.ValueToStore(), 0x11234) << "nothing handed out: slot 1's number";
}

// Picks are made under the slot lock, their stores outside it, so two slots
// may store in either order: the value that lands last is never one that a
// number picked after it exceeds, and a failed store withholds only its own
// number.
TEST(SerialAllocator, StoresAheadKeepThePicksOrder) {
    struct Case {
        const char* name;
        std::vector<int> storeOrder;  // indexes of the picks
        std::vector<int32_t> stored;  // what the hook got
    };
    const Case cases[] = {
        {"in the picks' order", {0, 1}, {2, 3}},
        {"the later pick first: the earlier one is covered by it", {1, 0}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotSerialTable table{};
        std::vector<int32_t> stored;
        SerialAllocator serials(table, [&](int32_t v) {
            stored.push_back(v);
            return true;
        });
        serials.Seed(1);
        // A braced list is evaluated left to right, so slot index 0 picks 1 before slot index 1
        // picks 2. The values to store are one past each pick: 2 and 3.
        const SerialAllocator::Taken picks[] = {serials.Pick(0, 2, true), serials.Pick(1, 2, true)};
        EXPECT_TRUE(stored.empty()) << "a pick stores nothing";
        for (int i : c.storeOrder) EXPECT_TRUE(serials.StoreAhead(picks[i]));
        EXPECT_EQ(stored, c.stored);
        EXPECT_GT(stored.back(), picks[1].serial);
    }

    SlotSerialTable table{};
    bool works = false;
    // The hook reads works by reference, so setting it later turns failing stores into working
    // ones.
    SerialAllocator serials(table, [&](int32_t) { return works; });
    serials.Seed(1);
    const SerialAllocator::Taken first = serials.Pick(0, 2, true), second = serials.Pick(1, 2, true);
    EXPECT_FALSE(serials.StoreAhead(first)) << "withheld: nothing above it is stored";
    works = true;
    EXPECT_TRUE(serials.StoreAhead(second));
    EXPECT_TRUE(serials.StoreAhead(first)) << "the later store covers it now";
    EXPECT_TRUE(serials.StoreAhead(serials.Pick(0, 2, false))) << "no store without automatic increase";
}

// ValueToStore gives the larger of slot index 0's next number and one past the highest number
// handed out. In the last case slot index 0 is back at 1 while 0xFFF2 has been handed out, so the
// result is 0xFFF3; starting again from 1 would lead back to used numbers.
TEST(SerialAllocator, ValueToStoreTable) {
    struct Case {
        const char* name;
        int32_t seed;
        std::function<void(Allocator&)> runs;
        int32_t stored;
    };
    const Case cases[] = {
        {"nothing handed out: slot 1's next number", 7, {}, 7},
        {"slot 1's next number when it is the larger", 1,
         [](Allocator& a) {
             (void)a.serials.Take(0, 1, true);  // 1
             a.serials.Step(0, 3);              // 4
         },
         4},
        {"a later slot handed out more: one past it", 1, [](Allocator& a) { (void)a.serials.Take(3, 16, true); }, 5},
        {"slot 1 renumbered below what was handed out", 0xFFF0,
         [](Allocator& a) {
             (void)a.serials.Take(2, 1, true);  // 0xFFF2
             a.serials.Step(0, 15);             // 0xFFFF: slots renumbered from 1
         },
         0xFFF3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Allocator a(c.seed);
        if (c.runs) c.runs(a);
        EXPECT_EQ(a.serials.ValueToStore(), c.stored);
    }
}

}  // namespace
