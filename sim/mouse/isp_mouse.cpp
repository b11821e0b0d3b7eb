/*
 * Plays the mouse's ISP mode as 64 KiB of memory behind feature reports. A Read or Write command
 * sets an address and a byte budget; the 4-byte or 2048-byte transfers that follow move the
 * address on and use the budget up, and one that asks for more than is left is refused. Reading
 * and writing have separate cursors, and erasing the program area cancels both. One mutex guards
 * the memory, cursors, counters and faults; Command and WriteData expect their caller to hold it.
 */
#include "sim/mouse/isp_mouse.h"

#include "sim/descriptors/known_descriptors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

namespace {
constexpr size_t kCommandLength = 6;
constexpr size_t kDataLength = 2050;
constexpr size_t kBlockLength = 2048;

// One bit from the bottom per used cycle: 5 left means 3 used, and (1 << 3) - 1 = 0x07. The clamp
// keeps the result within 0x00..0xFF.
uint8_t ThermometerFor(int timesLeft) {
    const int used = 8 - std::clamp(timesLeft, 0, 8);
    return static_cast<uint8_t>((1u << used) - 1u);
}
}  // namespace

IspMouse::IspMouse(const IspMouseOptions& options) : serialWritten_(options.serialWritten), memory_(0x10000, 0xFF) {
    std::fill(memory_.begin(), memory_.begin() + kProgramAreaSize, options.programFill);
    memory_[kTimesLeftAddress] = options.timesLeftMarker;
    memory_[kTimesLeftAddress + 1] = 0x00;
    memory_[kTimesLeftAddress + 2] = 0x00;
    memory_[kTimesLeftAddress + 3] = ThermometerFor(options.timesLeft);
    // Only 0xFF80..0xFF83 are filled; the four bytes after them stay 0xFF, which InfoSerial takes
    // as no number.
    std::copy(options.ownInfo.begin(), options.ownInfo.end(), memory_.begin() + kInfoBlockAddress);
}

std::vector<sim::SimCollection> IspMouse::Collections() const {
    sim::SimCollection command{0xFF00, 0x01, 0, 0, kCommandLength};
    sim::SimCollection data{0xFF00, 0x02, 0, 0, kDataLength};
    return {command, data};
}

std::vector<uint8_t> IspMouse::ReportDescriptor() const { return sim::descriptors::IspMouseDescriptor(); }

void IspMouse::SetFaults(const IspMouseFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
    readBlocks_ = 0;  // "the n-th read block" counts from here
}

std::vector<uint8_t> IspMouse::Peek(uint32_t address, size_t len) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    // A range that runs past the end of memory is cut off, not wrapped as in the reports, so the
    // result can be shorter than len.
    for (size_t i = 0; i < len && address + i < memory_.size(); ++i) out.push_back(memory_[address + i]);
    return out;
}

void IspMouse::Poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < bytes.size() && address + i < memory_.size(); ++i) memory_[address + i] = bytes[i];
}

int IspMouse::TimesLeft() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t t = memory_[kTimesLeftAddress + 3];
    // 0x07 matches at used = 3 and gives 5. 0xFF, or a byte that is no unbroken run of low bits,
    // matches nothing and gives 0.
    for (int used = 0; used < 8; ++used)
        if (t == static_cast<uint8_t>((1u << used) - 1u)) return 8 - used;
    return 0;
}

std::optional<uint16_t> IspMouse::InfoSerial() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the device's own four bytes: direction, a zero, the number.
    const auto tail = memory_.begin() + kInfoBlockAddress + 4;
    // Bytes 01 00 12 34 give 0x1234; one byte other than 0xFF is enough for the block to count as
    // written.
    if (std::all_of(tail, tail + 4, [](uint8_t b) { return b == 0xFF; })) return std::nullopt;
    return static_cast<uint16_t>((tail[2] << 8) | tail[3]);
}

int IspMouse::EraseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return erases_;
}

int IspMouse::FinishCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishes_;
}

bool IspMouse::WriteData(const uint8_t* bytes, size_t n) {
    if (writeLeft_ < n) return false;  // no Write request covers these bytes
    // A dropped write still moves the cursor and succeeds, so the host can notice it only by
    // reading back.
    if (!faults_.dropDataWrites) {
        for (size_t i = 0; i < n; ++i) memory_[(writeAddress_ + i) & 0xFFFF] = bytes[i];
        // The block's last byte: direction, zero and number are in place.
        constexpr uint32_t kSerialLow = kInfoBlockAddress + 7;
        // A four-byte write at 0xFF84 covers 0xFF87 and matches; one at 0xFF80 ends at 0xFF83 and
        // does not.
        if (writeAddress_ <= kSerialLow && kSerialLow < writeAddress_ + n)
            writtenSerial_ = static_cast<uint16_t>((memory_[kSerialLow - 1] << 8) | memory_[kSerialLow]);
    }
    writeAddress_ += static_cast<uint32_t>(n);
    writeLeft_ -= static_cast<uint32_t>(n);
    return true;
}

bool IspMouse::Command(const uint8_t* r) {
    // Both fields come low byte first: 80 FF is address 0xFF80.
    const uint16_t address = static_cast<uint16_t>(r[2] | (r[3] << 8));
    const uint16_t length = static_cast<uint16_t>(r[4] | (r[5] << 8));
    switch (r[1]) {
    case 0x45: {  // EraseProgram
        if (r[2] != 0x45 || r[3] != 0x45 || r[4] != 0x45 || r[5] != 0x45) return false;
        uint8_t& used = memory_[kTimesLeftAddress + 3];
        if (used == 0xFF) return false;                  // no programming cycle left
        // Sets the lowest clear bit: 0x03 | 0x04 = 0x07. The record lies above the program area,
        // so the fill below leaves it alone.
        used = static_cast<uint8_t>(used | (used + 1));  // the next thermometer bit
        std::fill(memory_.begin(), memory_.begin() + kProgramAreaSize, 0xFF);
        readLeft_ = writeLeft_ = 0;
        ++erases_;
        return true;
    }
    case 0x52:  // Read
        readAddress_ = address;
        readLeft_ = length;
        return true;
    case 0x57:  // Write
        writeAddress_ = address;
        writeLeft_ = length;
        return true;
    case 0x77:  // WriteData, four bytes
        return WriteData(r + 2, 4);
    case 0x65:  // EraseInfoBlock
        if (r[2] != 0xFF || r[3] != 0 || r[4] != 0 || r[5] != 0) return false;
        // Runs to the end of memory and takes the device's own four bytes too, so a host that
        // wants them kept has to write them again.
        std::fill(memory_.begin() + kInfoBlockAddress, memory_.end(), 0xFF);
        return true;
    case 0x55:  // Finish
        if (r[2] != 0x55 || r[3] != 0x55 || r[4] != 0x55 || r[5] != 0x55) return false;
        ++finishes_;
        return true;
    default:
        return false;
    }
}

bool IspMouse::OnSetFeature(int, const uint8_t* data, size_t len) {
    bool accepted = false;
    std::optional<uint16_t> written;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data[0] == 0x05 && len >= kCommandLength)
            accepted = Command(data);
        else if (data[0] == 0x06 && len >= kDataLength && data[1] == 0x77)
            accepted = WriteData(data + 2, kBlockLength);
        // Taken out under the lock, so each serial write is told once.
        written = std::exchange(writtenSerial_, std::nullopt);
    }
    // Outside the lock: the listener may look at the device.
    if (written && serialWritten_) serialWritten_(*this, *written);
    return accepted;
}

bool IspMouse::OnGetFeature(int, uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data[0] == 0x05 && len >= kCommandLength) {
        // A rest of less than four bytes is never handed out: a Read of 6 gives one reply, then
        // refusals.
        if (readLeft_ < 4) return false;  // nothing requested
        data[1] = 0x72;
        for (size_t i = 0; i < 4; ++i) data[2 + i] = memory_[(readAddress_ + i) & 0xFFFF];
        readAddress_ += 4;
        readLeft_ -= 4;
        return true;
    }
    if (data[0] == 0x06 && len >= kDataLength) {
        if (readLeft_ < kBlockLength) return false;
        data[1] = 0x72;
        for (size_t i = 0; i < kBlockLength; ++i) data[2 + i] = memory_[(readAddress_ + i) & 0xFFFF];
        ++readBlocks_;
        // Only the reply is altered, at byte 100 of the block; memory keeps the right value.
        // Counting starts at 1, so a corruptReadBlock of 0 never matches.
        if (faults_.corruptEveryReadBlock || readBlocks_ == faults_.corruptReadBlock) data[2 + 100] ^= 0x5A;
        readAddress_ += kBlockLength;
        readLeft_ -= kBlockLength;
        return true;
    }
    return false;
}

}  // namespace sim
