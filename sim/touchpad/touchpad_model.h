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
#include <optional>
#include <vector>

namespace sim {

class TouchpadModel : public sim::DeviceModel {
public:
    static constexpr int kMouse = 0, kCommand = 1, kData = 2;  // collection indexes

    // The touchpad's wire constants. The updater has its own copy on purpose:
    // a model written apart from the host catches a host that sends a wrong
    // byte instead of agreeing with it.
    static constexpr uint8_t kCommandReportId = 0x30;
    static constexpr uint8_t kDataReportId = 0x31;
    static constexpr size_t kReportLength = 8;
    enum Command : uint8_t {
        InitBurn = 0x91,   // reply bytes 1 and 2: "O" "K"
        Checksum = 0x92,   // reply bytes 2 and 3: the page's checksum, byte 4: status
        EndBurn = 0x93,    // reply byte 1: the command
        StartPage = 0x94,  // byte 2: the page that the next data reports fill
    };
    static constexpr int kPageCount = 16;
    static constexpr int kPageSize = 1024;
    static constexpr int kDataReportsPerPage = 147;  // 7 bytes each, the last 2

    struct Faults {
        uint8_t initReply1 = 'O', initReply2 = 'K';  // bytes 1 and 2 of the init burn reply
        uint8_t checksumStatus = 1;                  // byte 4 of every checksum reply
        int badChecksumPage = -1;                    // this page's checksum reply is off by one...
        int badChecksumTimes = 0;                    // ...this many times (then right again); <0: always
        bool commandGetFails = false;                // no reply at all on the command collection
        bool endReplyFails = false;                  // no reply to the end command
    };

    TouchpadModel(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}

    uint16_t VendorId() const override { return vid_; }
    uint16_t ProductId() const override { return pid_; }
    std::vector<sim::SimCollection> Collections() const override;
    std::vector<uint8_t> ReportDescriptor() const override;
    bool OnSetFeature(int collection, const uint8_t* data, size_t len) override;
    bool OnGetFeature(int collection, uint8_t* data, size_t len) override;

    void SetFaults(const Faults& faults);
    // What the touchpad holds: each page as last received and checked.
    std::vector<uint8_t> Flash() const;
    int InitCount() const;  // init burn commands seen
    int EndCount() const;   // end commands seen
    // The checksum the touchpad last answered for a page, if it was asked.
    std::optional<uint16_t> LastChecksumReply(int page) const;
    static uint16_t PageChecksum(const uint8_t* page);

private:
    mutable std::mutex mutex_;  // tests read while the worker writes
    uint16_t vid_, pid_;
    Faults faults_;
    std::vector<uint8_t> flash_ = std::vector<uint8_t>(kPageCount * kPageSize, 0);
    std::vector<uint8_t> received_;  // bytes of the page being received
    int page_ = -1;
    int dataReports_ = 0;
    std::array<uint8_t, kReportLength> reply_{};
    bool endAsked_ = false;  // the last command was the end command
    int inits_ = 0, ends_ = 0;
    std::array<std::optional<uint16_t>, kPageCount> checksumReplies_{};
};

}  // namespace sim
