// The touchpad as the host sees it on the wire: its collections, report ids
// and lengths, commands and their arguments, the replies' layout, the page
// geometry and the pauses the touchpad needs between reports. The simulated
// touchpad (sim/touchpad) keeps a copy of its own on purpose: a model written
// apart from the host catches a host that sends a wrong byte.
#pragma once

#include <cstdint>

namespace quillet {

// The command and the data collection both carry this usage.
inline constexpr uint16_t kTouchpadUsagePage = 0xFF00;
inline constexpr uint16_t kTouchpadUsage = 0x60;

// Both reports, command and data, are 8 bytes with the report id, and both
// go as feature reports.
inline constexpr int kReportLength = 8;
inline constexpr uint8_t kCommandReportId = 0x30;  // on the command collection
inline constexpr uint8_t kDataReportId = 0x31;     // on the data collection

// The image: 16 pages of 1024 bytes, each opened by a start burn command and
// sent as 147 data reports.
inline constexpr int kPageCount = 16;
inline constexpr int kPageSize = 1024;
inline constexpr int kImageSize = kPageCount * kPageSize;
inline constexpr int kReportsPerPage = 147;
// Image bytes a data report carries from its byte 1 on: 7 in each but the
// page's last, 2 in it.
inline constexpr int kDataBytesPerReport = 7;
inline constexpr int kLastReportDataBytes = 2;
static_assert((kReportsPerPage - 1) * kDataBytesPerReport + kLastReportDataBytes == kPageSize);

// A command report: the report id, the command, its argument, zeros.
inline constexpr int kCommandCodeByte = 1;
inline constexpr int kCommandArgumentByte = 2;
enum TouchpadCommand : uint8_t {
    InitBurn = 0x91,     // argument kInitBurnArgument; the reply's bytes 1 and 2 are "OK"
    GetChecksum = 0x92,  // argument kChecksumArgument; the reply carries the page's checksum
    EndBurn = 0x93,      // argument kEndBurnArgument
    StartBurn = 0x94,    // argument: the page about to be sent
};
inline constexpr uint8_t kInitBurnArgument = 0x03;
inline constexpr uint8_t kChecksumArgument = 0x05;
inline constexpr uint8_t kEndBurnArgument = 0x04;

// The init burn reply: "OK" in bytes 1 and 2.
inline constexpr int kInitReplyByte1 = 1, kInitReplyByte2 = 2;
inline constexpr uint8_t kInitReply1 = 'O', kInitReply2 = 'K';
// The checksum reply: bytes 2 and 3 the checksum (high, low), byte 4 the
// status, kChecksumValid when the checksum is the page's.
inline constexpr int kChecksumHighByte = 2, kChecksumLowByte = 3, kChecksumStatusByte = 4;
inline constexpr uint8_t kChecksumValid = 1;

// Pauses in milliseconds, each after the report it is named for. The pause
// after every data report is config.ini's "MS".
inline constexpr int kInitBurnWaitMs = 10;   // init burn command, before its reply is read
inline constexpr int kStartBurnWaitMs = 15;  // start burn command, before the page's data
inline constexpr int kPageSentWaitMs = 30;   // the page's last data report, before the checksum command
inline constexpr int kChecksumWaitMs = 6;    // checksum command, before its reply is read
inline constexpr int kImageSentWaitMs = 30;  // the last page's checksum reply, before the end command
inline constexpr int kEndBurnWaitMs = 5;     // end command, before its reply is read
inline constexpr int kRetryWaitMs = 20;      // a failed attempt, before the next one starts

}  // namespace quillet
