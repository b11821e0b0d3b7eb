// Writes the firmware image into the touchpad: 16 pages of 1024 bytes, each
// opened by a command, sent as 147 data reports of 8 bytes and checked
// against the touchpad's 16-bit page checksum.
#pragma once

#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "touchpad_updater/isp_notify.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace quillet {

inline constexpr int kPageCount = 16;
inline constexpr int kPageSize = 1024;
inline constexpr int kImageSize = kPageCount * kPageSize;
inline constexpr int kReportsPerPage = 147;  // 146 of 7 bytes, one of 2
inline constexpr uint8_t kCommandReportId = 0x30;
inline constexpr uint8_t kDataReportId = 0x31;

// Fills nSum[p] with page p's checksum: per byte, add it to a 16-bit sum and
// rotate the sum's low 8 bits left by one.
void CalcPageChecksums(const uint8_t* flash, uint32_t nSum[kPageCount]);

// Waits ms milliseconds on `clock`: never shorter, and on the real clock at
// most a fraction of a millisecond longer. It sleeps until a margin before
// the deadline and spins only the rest, so a pause costs little CPU.
// spinMargin 0 (virtual clocks) sleeps the whole pause. A stop
// flag that turns true ends the wait early. ms <= 0 returns at once.
void DelayMs(int ms, platform::Clock& clock, platform::Duration spinMargin,
             const std::atomic<bool>* stop = nullptr);
// The same on the updater's clock (SetUpdaterClock).
void DelayMs(int ms, const std::atomic<bool>* stop = nullptr);

// Runs the transfer with up to retryCnt attempts (at least one). Returns 1
// when it completed, 0 otherwise. Progress goes to `window` (may be null) as
// posted ISP_PROGRESS values. `stop`, when it turns true, ends the transfer at
// its next report without further attempts or messages. Worker thread only.
int BurnFirmware(hid::Device* hDevice, hid::Device* hData, const std::string& dumpFilePath,
                 IspNotifyTarget* window, const std::atomic<bool>* stop = nullptr);

}  // namespace quillet
