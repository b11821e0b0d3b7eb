// Writes the firmware image into the touchpad: 16 pages of 1024 bytes, each
// opened by a command, sent as 147 data reports of 8 bytes and checked
// against the touchpad's 16-bit page checksum.
#pragma once

#include "platform/hid/hid.h"
#include "platform/records/digest.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/isp_notify.h"
#include "touchpad_updater/touchpad_wire.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace quillet {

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
