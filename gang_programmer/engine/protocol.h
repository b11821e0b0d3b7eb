// The feature-report protocol of the RV31K508 mouse.
//
// Two report formats (rv31k508_wire.h): the command report and the data
// report. Which handle and which buffer length each exchange uses is part of
// the protocol and is kept exactly here. Replies
// carry no status: the only signals are the acceptance of each HID call, the
// marker of the times-left record and the byte comparison of the
// read-back.
//
// Every function may be called from any thread; one hid::Device is used by
// one thread at a time. Waits go through the clock passed in.
#pragma once

#include "gang_programmer/engine/rv31k508_wire.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

namespace gang {

// The times-left record's thermometer byte to cycles left; anything not in the table is 0.
int DecodeTimesLeft(uint8_t thermometer);

// The image length padded up to a multiple of 2048 (0 stays 0).
long PaddedImageLength(long length);

// Progress after block k (from 1) of a pass over L bytes, computed in single
// precision, step by step: k*2048/L, then times 100.
float BlockPercent(int k, long paddedLength);

// --- report builders -------------------------------------------------------

// A buffer of `len` bytes, all `fill`, with byte 0 = 0x05: erase (fill 0x45)
// and finish (fill 0x55) go out this way in a 2050-byte buffer.
std::vector<uint8_t> MakeFilledRequest(size_t len, uint8_t fill);
// A Read or Write request in a buffer of `len` bytes (at least 6): 05 cmd
// addrLo addrHi lenLo lenHi, zeros after.
std::vector<uint8_t> MakeAddressRequest(size_t len, IspCommand command, uint16_t address, uint16_t length);
// The enter-ISP request for an application-mode collection of feature length
// `len`: 05 75 and zeros.
std::vector<uint8_t> MakeEnterIspRequest(size_t len);

// --- exchanges -------------------------------------------------------------

// Enter-ISP on an application-mode collection, in a buffer of its own
// feature length. The caller ignores the result; nothing is awaited.
hid::Status SendEnterIsp(hid::Device& application);

struct TimesLeftRecord {
    bool valid = false;
    int count = 0;  // meaningful only when valid
};
// Times-left read on the data handle with 6-byte reports: 05 52 F0 FC 04 00,
// then a fetch into 05 72 00 00 00 00. Valid when both calls succeed and
// byte 2 is the marker; the count decodes byte 5.
TimesLeftRecord ReadTimesLeft(hid::Device& data);

// Sends a whole request buffer on a handle; ok when accepted.
hid::Status SendRequest(hid::Device& device, const std::vector<uint8_t>& request);

// Information-block update on the command handle, 6-byte reports: keeps the
// device's 0xFF80..0xFF83, writes the direction code and the serial number's
// low 16 bits (high byte first). Waits InfoBlockEraseWait after the erase and
// InfoBlockWriteWait after the first data report. Ok when the last report (the
// direction and serial number) was accepted, else why it was not.
hid::Status UpdateInfoBlock(hid::Device& command, int directionCode, int serialNumber, platform::Clock& clock);

// --- image passes ----------------------------------------------------------

// What a pass asks of its caller between reports.
struct PassHooks {
    // A stop check; true when the operator asked to stop (the pass then ends
    // with true).
    std::function<bool()> stopRequested;
    // Block k (from 1) went through; percent as BlockPercent.
    std::function<void(int k, float percent)> blockDone;
};

// One write pass: the Write request (address 0, length L) in a buffer of
// `requestLength` on the command handle, then the blocks of `image` (read
// from its start, zeros beyond its end; block 0's first byte sent as 0x00)
// on the data handle, then the Write request and the real block 0 again.
// The image is the bytes read once before the erase, so the bytes written
// and the bytes compared are the same whatever happens to the file.
// Ok when the pass succeeded or a stop was seen; a failure says where
// ("block 2: ...", "write request: ...").
hid::Status ImageWritePass(hid::Device* command, hid::Device& data, std::span<const uint8_t> image,
                           size_t requestLength, long paddedLength, const PassHooks& hooks);

// One read-back pass: the Read request, then every block fetched on the data
// handle and compared with the image as it was meant to be written; ReadBackWait
// wait after the last match. Ok when it matched or a stop was seen; a failure
// says where ("read request: ...", "block 3: differs at 0x1064: ...").
hid::Status ImageReadBackPass(hid::Device* command, hid::Device& data, std::span<const uint8_t> image,
                              size_t requestLength, long paddedLength, const PassHooks& hooks, platform::Clock& clock);

}  // namespace gang
