#include "gang_programmer/engine/serial_allocator.h"

#include <algorithm>

namespace gang {

void SerialAllocator::Step(int slot, int32_t step) {
    const size_t s = static_cast<size_t>(slot);
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(table_.at(s)) + static_cast<uint32_t>(step));
    table_[s] = v;
    // Compared whole: a number above 0xFFFF whose low bits are reserved is
    // left to Take, which steps on past it.
    if (v < 0 || v > 0xFFFF || !IsReservedSerial16(static_cast<uint16_t>(v))) return;
    const int32_t first = v == 0xFFFF ? 1 : v + 1;
    for (size_t t = s; t < table_.size(); ++t) table_[t] = first + static_cast<int32_t>(t - s);
}

SerialAllocator::Taken SerialAllocator::Take(int slot, int32_t step, bool noRepeat) {
    Taken taken = Pick(slot, step, noRepeat);
    taken.stored = StoreAhead(taken);
    return taken;
}

bool SerialAllocator::StoreAhead(const Taken& taken) {
    if (!taken.storeDue) return true;
    std::lock_guard<std::mutex> lock(storeMutex_);
    // A later pick's value is at least one past every number picked before it.
    if (taken.pick <= storedPick_) return true;
    if (lastStored_ != taken.toStore) {
        // A failure leaves the number handed out: skipping a number is safe,
        // repeating it is not.
        if (!store_(taken.toStore)) return false;
        lastStored_ = taken.toStore;
    }
    storedPick_ = taken.pick;
    return true;
}

SerialAllocator::Taken SerialAllocator::Pick(int slot, int32_t step, bool noRepeat) {
    const size_t s = static_cast<size_t>(slot);
    // In the ordinary case (same devices, round after round) the first
    // number already is fresh.
    auto fresh = [&](int32_t v) {
        return !IsReservedSerial(v) && !(noRepeat && handedOut_.count(static_cast<uint16_t>(v & 0xFFFF)));
    };
    Taken taken;
    taken.fresh = true;
    for (int tries = 0; !fresh(table_.at(s)); ++tries) {
        const int32_t before = table_[s];
        if (tries > 0x10000 + kSlotSerialCount) {
            taken.fresh = false;
            break;
        }
        Step(slot, step);
        if (table_[s] == before) {  // nothing to step by
            taken.fresh = false;
            break;
        }
    }
    taken.serial = table_[s];
    if (taken.fresh) {
        handedOut_.insert(static_cast<uint16_t>(taken.serial & 0xFFFF));
        if (!anyHandedOut_ || taken.serial > highestHandedOut_) highestHandedOut_ = taken.serial;
        anyHandedOut_ = true;
        if (noRepeat && store_) {
            taken.storeDue = true;
            taken.toStore = ValueToStore();
            taken.pick = ++picks_;
        }
    }
    return taken;
}

int32_t SerialAllocator::ValueToStore() const {
    if (!anyHandedOut_) return table_[0];
    return std::max(table_[0], static_cast<int32_t>(static_cast<uint32_t>(highestHandedOut_) + 1u));
}

}  // namespace gang
