// The Quillet touchpad on the simulated bus.
//
// Three collections, as the real one lists them: a mouse, the command
// collection (report 0x30, input and feature 8 bytes) and the data
// collection (report 0x31, feature 8 bytes, no input). It answers the init
// burn command with "O" "K", takes a page after each start burn command,
// answers the checksum command with the page's checksum and status 1, and
// keeps what it was written. Faults make it answer wrongly.
#pragma once

#include "sim/bus/sim_bus.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

class TouchpadModel : public sim::DeviceModel {
public:
    static constexpr int kMouse = 0, kCommand = 1, kData = 2;  // collection indexes

    struct Faults {
        uint8_t initReply1 = 'O', initReply2 = 'K';  // bytes 1 and 2 of the init burn reply
        uint8_t checksumStatus = 1;                   // byte 4 of every checksum reply
        int badChecksumPage = -1;   // this page's checksum reply is off by one...
        int badChecksumTimes = 0;   // ...this many times (then right again); <0: always
        bool commandGetFails = false;  // no reply at all on the command collection
    };

    TouchpadModel(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}

    uint16_t vendorId() const override { return vid_; }
    uint16_t productId() const override { return pid_; }
    std::vector<sim::SimCollection> collections() const override;
    std::vector<uint8_t> reportDescriptor() const override;
    bool onSetFeature(int collection, const uint8_t* data, size_t len) override;
    bool onGetFeature(int collection, uint8_t* data, size_t len) override;

    void setFaults(const Faults& faults);
    // What the touchpad holds: each page as last received and checked.
    std::vector<uint8_t> flash() const;
    int initCount() const;      // init burn commands seen
    int endCount() const;       // end commands seen
    static uint16_t PageChecksum(const uint8_t* page);

private:
    mutable std::mutex mutex_;  // tests read while the worker writes
    uint16_t vid_, pid_;
    Faults faults_;
    std::vector<uint8_t> flash_ = std::vector<uint8_t>(16384, 0);
    std::vector<uint8_t> received_;  // bytes of the page being received
    int page_ = -1;
    int dataReports_ = 0;
    std::array<uint8_t, 8> reply_{};
    int inits_ = 0, ends_ = 0;
};

}  // namespace sim
