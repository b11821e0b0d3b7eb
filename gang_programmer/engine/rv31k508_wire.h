// The RV31K508 mouse family as the programmer sees it on the wire: ids,
// report ids and lengths, request codes, addresses, and the waits and pass
// counts of a run. The host's one home for each of these facts; the
// simulated models keep their own copy on purpose, so that a host that gets
// one wrong is caught.
#pragma once

#include "gang_programmer/image/image_area.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace gang {

// --- ids ---------------------------------------------------------------------

// A mouse in ISP mode. Its two collections, and the application-mode mouse's
// vendor collection that takes the enter-ISP request, are on IspUsagePage.
constexpr uint16_t kIspVendorId = 0x0603;
constexpr uint16_t kIspProductId = 0x1020;
constexpr uint16_t kIspUsagePage = 0xFF00;

// --- reports -----------------------------------------------------------------

// The command report: report id 5, 6 bytes with the id.
constexpr uint8_t kCommandReportId = 0x05;
constexpr size_t kCommandReportLength = 6;
// The data report: report id 6, 2050 bytes with the id: id, request code,
// one block of the image.
constexpr uint8_t kDataReportId = 0x06;
constexpr size_t kDataReportLength = 2050;
constexpr size_t kImageBlockLength = 2048;

// Byte 1 of every report.
enum IspCommand : uint8_t {
    EnterIsp = 0x75,
    Read = 0x52,
    ReadData = 0x72,
    Write = 0x57,
    WriteData = 0x77,
    EraseProgram = 0x45,
    EraseInfoBlock = 0x65,
    Finish = 0x55,
};

// --- memory ------------------------------------------------------------------

// The program area, where the image goes; a longer image file is refused.
constexpr uint16_t kImageAddress = 0x0000;
constexpr long kMaxImageLength = static_cast<long>(kImageAreaSize);

// The times-left record: 4 bytes, the marker first, the thermometer byte
// last; without the marker the record is not valid.
constexpr uint16_t kTimesLeftAddress = 0xFCF0;
constexpr uint16_t kTimesLeftLength = 4;
constexpr uint8_t kTimesLeftMarker = 0x61;

// The information block: the device's own 4 bytes, then the direction code,
// a zero and the serial number's low 16 bits, high byte first. Its erase
// request names its page.
constexpr uint16_t kInfoBlockAddress = 0xFF80;
constexpr uint16_t kInfoBlockLength = 8;
constexpr uint8_t kInfoBlockPage = 0xFF;

// --- waits and passes of a run -----------------------------------------------

// After the erase request, before the first write pass.
constexpr std::chrono::milliseconds kEraseWait{2000};
// After the last block of a read-back pass matched.
constexpr std::chrono::milliseconds kReadBackWait{100};
// In the information-block update: after its erase, after its first data report.
constexpr std::chrono::milliseconds kInfoBlockEraseWait{200};
constexpr std::chrono::milliseconds kInfoBlockWriteWait{100};

// A write pass that failed is repeated up to this many passes in all; a
// read-back pass that failed likewise, without writing again.
constexpr int kWritePasses = 5;
constexpr int kReadBackPasses = 10;

}  // namespace gang
