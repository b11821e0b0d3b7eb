// The RV31K508 mouse in ISP mode, as a model for the simulated bus.
//
// Two collections on usage page 0xFF00: index 0 the command collection
// (feature length 6), index 1 the data collection (feature length 2050), so
// the listing always has a device's command path right before its data path.
// Reports are routed by their report id (byte 0), never by the handle: the
// programmer reads the times-left record with 6-byte report-5 buffers on the
// data handle and sends 6-byte commands inside 2050-byte buffers on the
// command handle.
#pragma once

#include "sim/bus/sim_bus.h"
#include "sim/descriptors/known_descriptors.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// The models keep their own copy of the wire facts (ids here and in
// known_descriptors.h, addresses, report ids and lengths, command codes)
// instead of taking the programmer's: an independent model catches a host
// that gets one of them wrong.
constexpr uint16_t kIspVendorId = descriptors::kIspVendorId;
constexpr uint16_t kIspProductId = descriptors::kIspProductId;
constexpr uint16_t kTimesLeftAddress = 0xFCF0;
constexpr uint16_t kInfoBlockAddress = 0xFF80;
constexpr uint32_t kProgramAreaSize = 0x3800;

class IspMouse;

struct IspMouseOptions {
    int timesLeft = 8;                                       // programming cycles left, 0..8
    uint8_t timesLeftMarker = 0x61;                          // byte 0xFCF0; anything but 'a' makes the record invalid
    std::array<uint8_t, 4> ownInfo{0x52, 0x56, 0x31, 0x4B};  // device bytes 0xFF80..0xFF83
    uint8_t programFill = 0xFF;                              // what the program area holds before the first erase
    // Told each time the last byte of the information block (the serial
    // number's low byte) is written, with the number it holds now; on the
    // thread that sent the report, after the device handled it.
    std::function<void(const IspMouse& mouse, uint16_t serial)> serialWritten;
};

// Faults of the device itself, on top of the bus's generic FaultHook.
struct IspMouseFaults {
    int corruptReadBlock = 0;  // the n-th 2048-byte read reply (from 1, counted from setFaults) has a flipped byte
    bool corruptEveryReadBlock = false;
    bool dropDataWrites = false;  // data reports are accepted but not stored
};

class IspMouse : public sim::DeviceModel {
public:
    static constexpr int kCommandCollection = 0;
    static constexpr int kDataCollection = 1;

    explicit IspMouse(const IspMouseOptions& options = {});

    uint16_t VendorId() const override { return kIspVendorId; }
    uint16_t ProductId() const override { return kIspProductId; }
    std::vector<sim::SimCollection> Collections() const override;
    std::vector<uint8_t> ReportDescriptor() const override;
    bool OnSetFeature(int collection, const uint8_t* data, size_t len) override;
    bool OnGetFeature(int collection, uint8_t* data, size_t len) override;

    void SetFaults(const IspMouseFaults& faults);

    // Device memory, for tests (safe from any thread).
    std::vector<uint8_t> Peek(uint32_t address, size_t len) const;
    void Poke(uint32_t address, const std::vector<uint8_t>& bytes);
    // Cycles left as the thermometer byte says (what a fresh read would decode).
    int TimesLeft() const;
    // The serial number the information block holds (its last two bytes,
    // high first); none while the block holds no direction and number
    // (a fresh device, or one whose block was erased and not rewritten).
    std::optional<uint16_t> InfoSerial() const;
    int EraseCount() const;
    int FinishCount() const;

private:
    bool Command(const uint8_t* r);
    bool WriteData(const uint8_t* bytes, size_t n);

    std::function<void(const IspMouse&, uint16_t)> serialWritten_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> memory_;
    std::optional<uint16_t> writtenSerial_;  // to tell once the report is handled
    IspMouseFaults faults_;
    uint32_t readAddress_ = 0, readLeft_ = 0;
    uint32_t writeAddress_ = 0, writeLeft_ = 0;
    int readBlocks_ = 0;
    int erases_ = 0, finishes_ = 0;
};

}  // namespace sim
