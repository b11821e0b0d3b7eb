// Writes the firmware image into the touchpad: 16 pages of 1024 bytes, each
// opened by a command, sent as 147 data reports of 8 bytes and checked
// against the touchpad's 16-bit page checksum.
#pragma once

#include "platform/hid/hid.h"
#include "platform/records/digest.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/isp_notify.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace quillet {

inline constexpr int kPageCount = 16;
inline constexpr int kPageSize = 1024;
inline constexpr int kImageSize = kPageCount * kPageSize;
inline constexpr int kReportsPerPage = 147;
// Image bytes a data report carries: 7 in each but the page's last, 2 in it.
inline constexpr int kDataBytesPerReport = 7;
inline constexpr int kLastReportDataBytes = 2;
static_assert((kReportsPerPage - 1) * kDataBytesPerReport + kLastReportDataBytes == kPageSize);
// Both reports, command and data, are 8 bytes with the report id.
inline constexpr int kReportLength = 8;
inline constexpr uint8_t kCommandReportId = 0x30;
inline constexpr uint8_t kDataReportId = 0x31;

// Byte 1 of a command report; byte 2 is the command's argument.
enum TouchpadCommand : uint8_t {
    InitBurn = 0x91,     // argument kInitBurnArgument; the reply's bytes 1 and 2 are "OK"
    GetChecksum = 0x92,  // argument kChecksumArgument; the reply carries the page's checksum
    EndBurn = 0x93,      // argument kEndBurnArgument
    StartBurn = 0x94,    // argument: the page about to be sent
};
inline constexpr uint8_t kInitBurnArgument = 0x03;
inline constexpr uint8_t kChecksumArgument = 0x05;
inline constexpr uint8_t kEndBurnArgument = 0x04;
// The checksum reply: bytes 2 and 3 the checksum (high, low), byte 4 the status.
inline constexpr uint8_t kChecksumValid = 1;

// Fills nSum[p] with page p's checksum: per byte, add it to a 16-bit sum and
// rotate the sum's low 8 bits left by one.
void CalcPageChecksums(const uint8_t* flash, uint32_t nSum[kPageCount]);

// Runs the transfer with up to retryCnt attempts (at least one), pausing on
// `clock`. Returns 1 when it completed, 0 otherwise. Progress goes to
// `window` (may be null) as posted ISP_PROGRESS values. `stop`, when it turns
// true, ends the transfer at its next report without further attempts or
// messages. `programmed`, when given, receives the digest of the image bytes
// the latest attempt that read the file got from it (what it sent, without
// the zero fill); it stays empty when no attempt read the file. Worker thread
// only.
int BurnFirmware(hid::Device* hDevice, hid::Device* hData, const std::string& dumpFilePath, IspNotifyTarget* window,
                 const PauseClock& clock, const std::atomic<bool>* stop = nullptr,
                 records::ImageDigest* programmed = nullptr);

}  // namespace quillet
