// The serial numbers the runs write into the devices' information blocks.
//
// Each slot has its next number in a table (the engine's). After a run with automatic increase the slot's number steps
// by the number of ISP devices found, so that slots side by side hand out
// interleaved numbers. No run gets a reserved number (IsReservedSerial16 on
// the low 16 bits, which is all a device keeps), and with automatic increase
// no run gets the low 16 bits of a number already handed out this session.
//
// Write-ahead: with automatic increase, before a number reaches a device the
// value ValueToStore gives after it is handed to the store hook
// (SettingsStore::StoreSerialNumber in the program), so a crash, kill or
// power cut at any moment never lets the next start hand out a number again.
// A store that fails withholds the number: the run must not start; the next
// number tries again. The store is file I/O, so it is apart from the choice
// of the number: Pick chooses under the slot lock, StoreAhead stores outside
// it (Take does both, for callers without a lock).
//
// Not locked on its own, except the store: the slot engine calls every other
// operation holding the slot lock.
#pragma once

#include "gang_programmer/settings/settings_store.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace gang {

// A number is reserved when its low 16 bits are (what a device receives).
inline bool IsReservedSerial(int32_t serial) { return IsReservedSerial16(static_cast<uint16_t>(serial & 0xFFFF)); }

class SerialAllocator {
public:
    // Where write-ahead values go: true once the value is durably stored.
    // Without a hook (tests of the numbering alone) nothing is stored.
    using StoreHook = std::function<bool(int32_t)>;

    // Works on `table`, which must outlive the allocator.
    explicit SerialAllocator(SlotSerialTable& table, StoreHook store = {}) : table_(table), store_(std::move(store)) {}

    // Slot k takes base + k.
    void Seed(int32_t base) { SeedSlotSerials(table_, base); }
    // The slot's next number.
    int32_t NextOf(int slot) const { return table_.at(static_cast<size_t>(slot)); }

    // Adds `step` to the slot's number. When the sum itself (the whole value)
    // is a reserved number, this slot and every later one are renumbered in
    // a row from the number after it (1 after 0xFFFF); a step that jumps over
    // a reserved number changes nothing else.
    void Step(int slot, int32_t step);

    struct Taken {
        int32_t serial = 0;  // the slot's number (not to be used when !fresh)
        bool fresh = false;  // false: no number left that the rules allow
        bool stored = true;  // false: the write-ahead store failed; not to be used
        // Set by Pick when the number may be used only after StoreAhead.
        bool storeDue = false;
        int32_t toStore = 0;  // ValueToStore right after the pick
        uint64_t pick = 0;    // the pick's place in the order of picks
    };
    // The number for a run of `slot`: the slot's next number, stepped on by
    // Step(slot, step) until it is neither reserved nor, with `noRepeat`,
    // handed out before. A fresh number counts as handed out from now on.
    // With `noRepeat` (automatic increase) and a store hook, the number must
    // not be used before StoreAhead(taken) said true. No I/O.
    Taken Pick(int slot, int32_t step, bool noRepeat);
    // The write-ahead of a picked number, outside the slot lock: true once
    // a value above it is durably stored (nothing to do when none is due).
    // Stores from several threads keep their order: a value picked earlier
    // never overwrites one picked later, which covers its number too.
    bool StoreAhead(const Taken& taken);
    // Pick, then StoreAhead; stored is false when the store failed.
    Taken Take(int slot, int32_t step, bool noRepeat);

    // What to store as "Serial number" at exit: slot 1's next number, or one
    // past the highest number handed out when that is larger.
    int32_t ValueToStore() const;

private:
    SlotSerialTable& table_;
    std::set<uint16_t> handedOut_;  // low 16 bits of every number a run took
    bool anyHandedOut_ = false;
    int32_t highestHandedOut_ = 0;
    uint64_t picks_ = 0;
    StoreHook store_;  // declared after table_: initialised in that order

    std::mutex storeMutex_;              // the hook's calls, and:
    std::optional<int32_t> lastStored_;  // the last value the hook took
    uint64_t storedPick_ = 0;            // the pick whose value it was
};

}  // namespace gang
