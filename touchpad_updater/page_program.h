// Writes the firmware image into the touchpad: 16 pages of 1024 bytes, each
// opened by a command, sent as 147 data reports of 8 bytes and checked
// against the touchpad's 16-bit page checksum.
#pragma once

#include "platform/hid/hid.h"
#include "platform/records/digest.h"
#include "platform/records/outcome.h"
#include "station/run_gate.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/isp_notify.h"
#include "touchpad_updater/touchpad_wire.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace quillet {

class Quillet;

// Each page's checksum: per byte, add it to a 16-bit sum and rotate the
// sum's low 8 bits left by one.
std::array<uint16_t, kPageCount> CalcPageChecksums(const uint8_t* image);

// Runs the transfer with up to quillet.context.retryCnt attempts (at least
// one), pausing on `clock` and logging to quillet.debugLog; reads nothing
// else of quillet. Progress goes to `window` (may be null) as posted
// ISP_PROGRESS values. `stop`, when it turns true, ends the transfer at its
// next report without further attempts or messages. `programmed`, when
// given, receives the digest of the image bytes the latest attempt that read
// the file got from it (what it sent, without the zero fill); it stays empty
// when no attempt read the file. Worker thread only.
//
// Returns how the last attempt ended: passed; stopped in a step; or failed,
// with the step ("init burn", "page 7 data", "page 7 checksum", "end burn",
// "firmware file") and the detail: the step, then what went wrong there
// ("page 7 checksum: ioctl HIDIOCGFEATURE: Broken pipe", "page 7 checksum:
// touchpad 0x1235, image 0x1234"). A missing handle gives TouchpadMissing
// in whatever step needed it.
//
// On a production line (`line` not null) each attempt asks the line once it
// read the image and before the init burn; a refusal (wrong image, journal
// not writable, job unknown) ends the transfer at once, untouched.
records::Outcome BurnFirmware(const Quillet& quillet, hid::Device* hDevice, hid::Device* hData,
                              const std::string& dumpFilePath, IspNotifyTarget* window, const PauseClock& clock,
                              const std::atomic<bool>* stop = nullptr, records::ImageDigest* programmed = nullptr,
                              station::RunGate* line = nullptr);

}  // namespace quillet
