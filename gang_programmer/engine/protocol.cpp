/*
 * Builds the feature reports that carry commands to a device and runs the exchanges that binding
 * and a programming run need. An addressed request names a command, a start address and a length,
 * and the data reports after it carry the bytes, so their order matters. In the image passes the
 * request goes to the command collection and the blocks go through the data collection. A pass cut
 * short by a stop returns ok, so the caller has to check for the stop itself; a failed status
 * makes BurnSlot repeat the pass up to its limit.
 */
#include "gang_programmer/engine/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace gang {

// Each bit set from the low end takes one from eight: 0x07 has three set and gives 5. 0xFF gives
// 0, and so does a pattern with gaps such as 0x05, so a garbled byte counts as no cycles left.
int DecodeTimesLeft(uint8_t thermometer) {
    switch (thermometer) {
    case 0x00:
        return 8;
    case 0x01:
        return 7;
    case 0x03:
        return 6;
    case 0x07:
        return 5;
    case 0x0F:
        return 4;
    case 0x1F:
        return 3;
    case 0x3F:
        return 2;
    case 0x7F:
        return 1;
    default:
        return 0;
    }
}

// Rounds up to whole blocks: one byte more than a block gives two blocks, an exact multiple stays
// as it is, and zero or less gives 0.
long PaddedImageLength(long length) {
    const long block = static_cast<long>(kImageBlockLength);
    return length <= 0 ? 0 : (length + block - 1) / block * block;
}

// k counts finished blocks from 1, so the last block gives 100. paddedLength must not be 0; the
// passes call this only from loops that run when there is at least one block.
float BlockPercent(int k, long paddedLength) {
    float part = static_cast<float>(k * static_cast<long>(kImageBlockLength)) / static_cast<float>(paddedLength);
    part = part * 100.0f;
    return part;
}

// Holds at least one byte even for len 0, so that the report id has a place.
std::vector<uint8_t> MakeFilledRequest(size_t len, uint8_t fill) {
    std::vector<uint8_t> buf(std::max<size_t>(len, 1), fill);
    buf[0] = kCommandReportId;
    return buf;
}

// Address and length go low byte first: 0x1234 is sent as 0x34, 0x12. A longer report is
// zero-filled after the six header bytes.
std::vector<uint8_t> MakeAddressRequest(size_t len, IspCommand command, uint16_t address, uint16_t length) {
    std::vector<uint8_t> buf(std::max(len, kCommandReportLength), 0);
    buf[0] = kCommandReportId;
    buf[1] = command;
    buf[2] = static_cast<uint8_t>(address & 0xFF);
    buf[3] = static_cast<uint8_t>(address >> 8);
    buf[4] = static_cast<uint8_t>(length & 0xFF);
    buf[5] = static_cast<uint8_t>(length >> 8);
    return buf;
}

std::vector<uint8_t> MakeEnterIspRequest(size_t len) {
    std::vector<uint8_t> buf(std::max<size_t>(len, 2), 0);
    buf[0] = kCommandReportId;
    buf[1] = EnterIsp;
    return buf;
}

// Sends exactly the length the device declares; below two bytes the command would not fit behind
// the report id.
hid::Status SendEnterIsp(hid::Device& application) {
    const size_t len = application.Info().featureReportLength;
    if (len < 2) return hid::Status::Failed(0, "enter-ISP request: no feature report to carry it");
    const auto request = MakeEnterIspRequest(len);
    return application.SetFeature(request.data(), len).WithContext("enter-ISP request");
}

hid::Status SendRequest(hid::Device& device, const std::vector<uint8_t>& request) {
    return device.SetFeature(request.data(), request.size());
}

// Any failure returns a record that is not valid, which differs from a valid count of 0: BurnSlot
// refuses a run only for the latter.
TimesLeftRecord ReadTimesLeft(hid::Device& data) {
    TimesLeftRecord record;
    const auto request = MakeAddressRequest(kCommandReportLength, Read, kTimesLeftAddress, kTimesLeftLength);
    if (!data.SetFeature(request.data(), kCommandReportLength)) return record;
    uint8_t reply[kCommandReportLength] = {kCommandReportId, ReadData, 0, 0, 0, 0};
    if (!data.GetFeature(reply, sizeof reply)) return record;
    if (reply[2] != kTimesLeftMarker) return record;
    record.valid = true;
    record.count = DecodeTimesLeft(reply[5]);
    return record;
}

hid::Status UpdateInfoBlock(hid::Device& command, int directionCode, int serialNumber, platform::Clock& clock) {
    constexpr uint8_t kLo = kInfoBlockAddress & 0xFF, kHi = kInfoBlockAddress >> 8, kLen = kInfoBlockLength;
    // Each list must fill the report exactly: the copy checks no bounds and the array starts
    // uninitialised.
    auto send = [&command](std::initializer_list<uint8_t> bytes) {
        uint8_t report[kCommandReportLength];
        std::copy(bytes.begin(), bytes.end(), report);
        return command.SetFeature(report, sizeof report);
    };
    // Only the last report decides; the device's own first four bytes are
    // carried over (zeros when they could not be read).
    send({kCommandReportId, Read, kLo, kHi, kLen, 0x00});
    uint8_t reply[kCommandReportLength] = {kCommandReportId, ReadData, 0, 0, 0, 0};
    // A failed fetch may leave part of an answer in the buffer; then the
    // preset zeros go back, never a half-read value.
    const bool fetched = command.GetFeature(reply, sizeof reply).Ok();
    const uint8_t p0 = fetched ? reply[2] : 0, p1 = fetched ? reply[3] : 0;
    const uint8_t p2 = fetched ? reply[4] : 0, p3 = fetched ? reply[5] : 0;
    // This answer is not used; p0 to p3 are already copied, so reply may be overwritten.
    command.GetFeature(reply, sizeof reply);
    // Must follow the fetch, because the four carried-over bytes are written back from p0 to p3
    // after the erase.
    send({kCommandReportId, EraseInfoBlock, kInfoBlockPage, 0x00, 0x00, 0x00});
    clock.SleepFor(kInfoBlockEraseWait);
    send({kCommandReportId, Write, kLo, kHi, kLen, 0x00});
    send({kCommandReportId, WriteData, p0, p1, p2, p3});
    clock.SleepFor(kInfoBlockWriteWait);
    // The serial number goes high byte first, unlike addresses: 0x1234 is sent as 0x12, 0x34. Only
    // its low 16 bits are sent.
    return send({kCommandReportId, WriteData, static_cast<uint8_t>(directionCode), 0x00,
                 static_cast<uint8_t>((serialNumber >> 8) & 0xFF), static_cast<uint8_t>(serialNumber & 0xFF)})
        .WithContext("direction and serial number");
}

namespace {
// Block k of the image in a cleared buffer: zeros beyond the image's end.
void ReadBlock(std::span<const uint8_t> image, int k, uint8_t* block) {
    std::memset(block, 0, kImageBlockLength);
    const size_t at = static_cast<size_t>(k) * kImageBlockLength;
    // The test keeps image.size() - at from wrapping round when the block starts past the end.
    if (at < image.size()) std::memcpy(block, image.data() + at, std::min(kImageBlockLength, image.size() - at));
}

bool Stop(const PassHooks& hooks) { return hooks.stopRequested && hooks.stopRequested(); }

// Block k (from 0) as a pass's failure names it: from 1.
std::string BlockContext(int k) { return "block " + std::to_string(k + 1); }

const hid::Status kNoCommandCollection = hid::Status::Failed(0, "no command collection");
}  // namespace

hid::Status ImageWritePass(hid::Device* command, hid::Device& data, std::span<const uint8_t> image,
                           size_t requestLength, long paddedLength, const PassHooks& hooks) {
    // The request has 16 bits for the length, so paddedLength must not exceed 0xFFFF.
    const auto request = MakeAddressRequest(requestLength, Write, kImageAddress, static_cast<uint16_t>(paddedLength));
    if (!command) return kNoCommandCollection.WithContext("write request");
    if (hid::Status sent = SendRequest(*command, request); !sent) return sent.WithContext("write request");

    std::vector<uint8_t> report(kDataReportLength, 0);
    report[0] = kDataReportId;
    report[1] = WriteData;
    std::vector<uint8_t> block(kImageBlockLength);
    if (Stop(hooks)) return {};

    const int blocks = static_cast<int>(paddedLength / static_cast<long>(kImageBlockLength));
    for (int k = 0; k < blocks; ++k) {
        ReadBlock(image, k, block.data());
        // The first byte goes out as 0x00 and is written last, so a
        // half-written image never starts.
        if (k == 0) block[0] = 0x00;
        std::copy(block.begin(), block.end(), report.begin() + 2);
        const hid::Status accepted = data.SetFeature(report.data(), report.size());
        // Checked before the status, so a stop wins over a block that failed at the same moment
        // and the pass is not repeated.
        if (Stop(hooks)) return {};
        if (!accepted) return accepted.WithContext(BlockContext(k));
        if (hooks.blockDone) hooks.blockDone(k + 1, BlockPercent(k + 1, paddedLength));
        if (Stop(hooks)) return {};
    }

    // Reached only after every block was accepted with no stop seen. The new request goes back to
    // the image's start, and block 0 is sent again with its real first byte, which the read-back
    // pass compares.
    SendRequest(*command, request);
    ReadBlock(image, 0, block.data());
    std::copy(block.begin(), block.end(), report.begin() + 2);
    data.SetFeature(report.data(), report.size());
    return {};
}

// Compares whole padded blocks, so the zeros after the image's end are checked too, and ends at
// the first difference.
hid::Status ImageReadBackPass(hid::Device* command, hid::Device& data, std::span<const uint8_t> image,
                              size_t requestLength, long paddedLength, const PassHooks& hooks, platform::Clock& clock) {
    const auto request = MakeAddressRequest(requestLength, Read, kImageAddress, static_cast<uint16_t>(paddedLength));
    const hid::Status accepted = command ? SendRequest(*command, request) : kNoCommandCollection;
    if (Stop(hooks)) return {};
    if (!accepted) return accepted.WithContext("read request");

    // Preset once; not preset again between blocks.
    std::vector<uint8_t> report(kDataReportLength, 0);
    report[0] = kDataReportId;
    report[1] = ReadData;
    std::vector<uint8_t> block(kImageBlockLength);

    const int blocks = static_cast<int>(paddedLength / static_cast<long>(kImageBlockLength));
    for (int k = 0; k < blocks; ++k) {
        if (Stop(hooks)) return {};
        if (hid::Status fetched = data.GetFeature(report.data(), report.size()); !fetched)
            return fetched.WithContext(BlockContext(k));
        // Progress is reported once the block is fetched, before it is compared, so a block that
        // differs has still been shown as done.
        if (hooks.blockDone) hooks.blockDone(k + 1, BlockPercent(k + 1, paddedLength));
        ReadBlock(image, k, block.data());
        // The first two bytes of the report are its header; the block starts at offset 2.
        const auto [wanted, read] = std::mismatch(block.begin(), block.end(), report.begin() + 2);
        if (wanted != block.end()) {
            char differs[64];
            // The offset counts from 0 within the image while the block number counts from 1: a
            // wrong first byte reads "block 1: differs at 0x0000".
            std::snprintf(differs, sizeof differs, "differs at 0x%04zX: read 0x%02X, written 0x%02X",
                          static_cast<size_t>(k) * kImageBlockLength + static_cast<size_t>(wanted - block.begin()),
                          *read, *wanted);
            return hid::Status::Failed(0, differs).WithContext(BlockContext(k));
        }
    }
    // Only a pass that matched throughout waits here; stops and failures return earlier.
    clock.SleepFor(kReadBackWait);
    return {};
}

}  // namespace gang
