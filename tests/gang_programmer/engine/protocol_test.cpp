/*
 * Checks the HID feature reports that the programming protocol builds and the way their answers
 * are decoded, first as pure functions and then against a simulated mouse in ISP mode. The device
 * tests set memory with Poke, run one protocol call over the command or data handle, and then
 * compare the bus record byte for byte and, for writes, the memory read with Peek. Waits go to a
 * virtual clock, so their total length can be asserted without real delay. Faults injected by
 * report index or by the simulated mouse show which failures change a call's result.
 */
#include "gang_programmer/engine/protocol.h"
#include "sim/mouse/simulated_bench.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>

using namespace gang;
using sim::Exchange;
using sim::IspMouse;
using Bytes = std::vector<uint8_t>;

namespace {
// The bytes repeat every 256 positions and include zeros, the first at index 219 (219 * 7 + 3 =
// 1536). A count of padding zeros therefore has to start after the last image byte.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Member order matters: the bench needs the clock, the plug id needs the bench, and both handles
// are opened from that id. Destruction runs in reverse, so the handles close before the bench goes
// away.
struct Protocol : ::testing::Test {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::NoLatency()};
    sim::PlugId id = bench.PlugIsp();
    std::unique_ptr<hid::Device> command = bench.Bus()->Open(bench.Bus()->PathOf(id, IspMouse::kCommandCollection));
    std::unique_ptr<hid::Device> data = bench.Bus()->Open(bench.Bus()->PathOf(id, IspMouse::kDataCollection));
    std::vector<Exchange> Record() { return bench.Bus()->Record(id); }
};
}  // namespace

TEST(ProtocolDecode, ThermometerTable) {
    // Each low bit set in an unbroken run from bit 0 takes one off eight, so 0x0F gives 4. Values
    // with a gap, such as 0x05, 0x02 and 0x80, decode to 0 rather than to a count of their clear
    // bits.
    const std::pair<uint8_t, int> table[] = {{0x00, 8}, {0x01, 7}, {0x03, 6}, {0x07, 5}, {0x0F, 4}, {0x1F, 3},
                                             {0x3F, 2}, {0x7F, 1}, {0xFF, 0}, {0x05, 0}, {0x02, 0}, {0x80, 0}};
    for (auto [byte, count] : table) EXPECT_EQ(DecodeTimesLeft(byte), count) << int(byte);
}

// Lengths round up to whole 2048-byte blocks, while zero stays zero: 2049 needs two blocks, hence
// 4096.
TEST(ProtocolDecode, PaddingAndPercentTexts) {
    EXPECT_EQ(PaddedImageLength(0), 0);
    EXPECT_EQ(PaddedImageLength(1), 2048);
    EXPECT_EQ(PaddedImageLength(2048), 2048);
    EXPECT_EQ(PaddedImageLength(2049), 4096);
    EXPECT_EQ(PaddedImageLength(14336), 14336);
    // Joins the two-decimal percentage after each block of a padded length. For 6144 there are
    // three blocks, so the first step is 2048 / 6144, or 33.33.
    auto texts = [](long l) {
        std::string out;
        char buf[16];
        for (int k = 1; k <= l / 2048; ++k) {
            std::snprintf(buf, sizeof buf, "%.2f ", BlockPercent(k, l));
            out += buf;
        }
        return out;
    };
    EXPECT_EQ(texts(14336), "14.29 28.57 42.86 57.14 71.43 85.71 100.00 ");
    EXPECT_EQ(texts(6144), "33.33 66.67 100.00 ");
}

TEST(ProtocolBuild, RequestBuffers) {
    // Address and length both travel low byte first: 0xFCF0 becomes F0 FC, and below 14336
    // (0x3800) becomes 00 38. The first argument sets the buffer size, not the length field.
    EXPECT_EQ(MakeAddressRequest(6, Read, 0xFCF0, 4), (Bytes{5, 0x52, 0xF0, 0xFC, 0x04, 0x00}));
    const auto write = MakeAddressRequest(2050, Write, 0, 14336);
    ASSERT_EQ(write.size(), 2050u);
    EXPECT_EQ(Bytes(write.begin(), write.begin() + 6), (Bytes{5, 0x57, 0, 0, 0x00, 0x38}));
    const auto erase = MakeFilledRequest(2050, 0x45);
    EXPECT_EQ(erase[0], 5);
    EXPECT_EQ(std::count(erase.begin() + 1, erase.end(), 0x45), 2049);
    EXPECT_EQ(MakeEnterIspRequest(4), (Bytes{5, 0x75, 0, 0}));
}

TEST_F(Protocol, TimesLeftReadOnDataHandleWithSixByteReports) {
    // The read covers four bytes from 0xFCF0, so this address is its last byte, the one that holds
    // the thermometer value.
    bench.Isp(id)->Poke(0xFCF3, {0x0F});
    const auto r = ReadTimesLeft(*data);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.count, 4);
    const auto rec = Record();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].collection, IspMouse::kDataCollection);
    EXPECT_EQ(rec[0].data, (Bytes{5, 0x52, 0xF0, 0xFC, 0x04, 0x00}));
    EXPECT_EQ(rec[1].op, Exchange::Op::Get);
    EXPECT_EQ(rec[1].data.size(), 6u);
}

TEST_F(Protocol, TimesLeftInvalidWithoutMarkerOrWhenRejected) {
    // The last byte, 0x00, would decode to eight times left, so only the wrong first byte can make
    // this record invalid.
    bench.Isp(id)->Poke(0xFCF0, {0x62, 0, 0, 0x00});
    EXPECT_FALSE(ReadTimesLeft(*data).valid);
    // Puts back the accepted marker, so that the next invalid result comes from the rejected
    // request alone.
    bench.Isp(id)->Poke(0xFCF0, {0x61});
    bench.Bus()->SetFault(id, [](const sim::FaultContext&) { return sim::FaultAction::Reject; });
    bench.Bus()->ClearRecord(id);
    EXPECT_FALSE(ReadTimesLeft(*data).valid);
    EXPECT_EQ(Record().size(), 1u) << "no fetch after a rejected request";
}

TEST_F(Protocol, EnterIspUsesTheCollectionsOwnLength) {
    sim::AppMouseOptions options;
    options.vendorFeatureLength = 9;
    const auto appId = bench.PlugApp(options);
    auto vendor = bench.Bus()->Open(bench.Bus()->PathOf(appId, sim::AppMouse::kVendorCollection));
    SendEnterIsp(*vendor);
    const auto rec = bench.Bus()->Record(appId);
    ASSERT_EQ(rec.size(), 1u);
    // Nine bytes, as the collection declares: the command takes the first two and zeros fill the
    // rest.
    EXPECT_EQ(rec[0].data, (Bytes{5, 0x75, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(bench.IspOf(appId), 0u);
}

// Write pass of images of several sizes: the exact reports and what lands in
// the device.
TEST_F(Protocol, WritePassReportsAndMemory) {
    struct Case {
        size_t size;
        uint8_t lenLo, lenHi;
        int blocks;
    };
    // Length bytes are those of the padded size: 5000 pads to 6144 (0x1800), sent as 00 18 in
    // three blocks. The empty image has no blocks but still goes through the pass.
    const Case cases[] = {{5000, 0x00, 0x18, 3}, {14336, 0x00, 0x38, 7}, {2049, 0x00, 0x10, 2}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Clears what the previous case wrote, so the final Peek cannot match leftover data.
        bench.Isp(id)->Poke(0, Bytes(0x3800, 0xFF));
        bench.Bus()->ClearRecord(id);
        Bytes image = Pattern(c.size);
        if (!image.empty()) image[0] = 0xC3;
        const long l = PaddedImageLength(static_cast<long>(c.size));
        std::vector<int> done;
        PassHooks hooks{[] { return false; }, [&](int k, float) { done.push_back(k); }};
        ASSERT_TRUE(ImageWritePass(command.get(), *data, image, 2050, l, hooks));
        EXPECT_EQ(static_cast<int>(done.size()), c.blocks);

        const auto rec = Record();
        // The three extra reports are the opening request, the same request again at the end, and
        // the repeat of the first block. An empty image sends just these three.
        ASSERT_EQ(rec.size(), static_cast<size_t>(c.blocks + 3));
        const Bytes request{5, 0x57, 0, 0, c.lenLo, c.lenHi};
        for (size_t at : {size_t{0}, rec.size() - 2}) {
            EXPECT_EQ(rec[at].collection, IspMouse::kCommandCollection);
            ASSERT_EQ(rec[at].data.size(), 2050u);
            EXPECT_EQ(Bytes(rec[at].data.begin(), rec[at].data.begin() + 6), request);
        }
        Bytes padded = image;
        // At least one block is needed even for an empty image, because the closing repeat still
        // carries 2048 bytes, all zero in that case.
        padded.resize(static_cast<size_t>(std::max<long>(l, 2048)), 0);
        for (int k = 0; k < c.blocks; ++k) {
            const auto& r = rec[1 + k].data;
            ASSERT_EQ(r.size(), 2050u);
            EXPECT_EQ(r[0], 6);
            EXPECT_EQ(r[1], 0x77);
            Bytes expect(padded.begin() + k * 2048, padded.begin() + (k + 1) * 2048);
            if (k == 0) expect[0] = 0x00;  // real first byte only in the closing repeat
            EXPECT_EQ(Bytes(r.begin() + 2, r.end()), expect) << "block " << k;
        }
        const auto& last = rec.back().data;
        EXPECT_EQ(last[1], 0x77);
        EXPECT_EQ(Bytes(last.begin() + 2, last.end()), Bytes(padded.begin(), padded.begin() + 2048));
        if (c.size == 5000) {
            // The third block holds the last 904 image bytes (5000 - 4096), which leaves 2048 -
            // 904 = 1144 zeros. The extra 2 skips the report id and the command byte.
            EXPECT_EQ(std::count(rec[3].data.begin() + 2 + (5000 - 4096), rec[3].data.end(), 0), 1144);
        }
        if (c.size) {
            EXPECT_EQ(bench.Isp(id)->Peek(0, c.size), image);
        }
    }
}

TEST_F(Protocol, ReadBackPassComparesWithTheRealFirstByte) {
    Bytes image = Pattern(5000);
    image[0] = 0xC3;
    const long l = PaddedImageLength(5000);
    PassHooks hooks{[] { return false; }, {}};
    // The device must hold the image first, since the read-back compares its memory with the same
    // buffer.
    ASSERT_TRUE(ImageWritePass(command.get(), *data, image, 2050, l, hooks));
    bench.Bus()->ClearRecord(id);
    const auto before = clock->TotalSlept();
    EXPECT_TRUE(ImageReadBackPass(command.get(), *data, image, 2050, l, hooks, *clock));
    // Measured as a difference, so only the read-back's own waits count.
    EXPECT_EQ(clock->TotalSlept() - before, platform::Ms(100));
    const auto rec = Record();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(Bytes(rec[0].data.begin(), rec[0].data.begin() + 6), (Bytes{5, 0x52, 0, 0, 0x00, 0x18}));
    EXPECT_EQ(rec[1].op, Exchange::Op::Get);
    EXPECT_EQ(rec[1].data[2], 0xC3);
    EXPECT_EQ(std::count(rec[3].data.begin() + 2 + 904, rec[3].data.end(), 0), 1144);

    // One damaged block is enough to fail the whole comparison, though the memory itself is
    // unchanged.
    bench.Isp(id)->SetFaults({.corruptReadBlock = 2});
    EXPECT_FALSE(ImageReadBackPass(command.get(), *data, image, 2050, l, hooks, *clock));
}

TEST_F(Protocol, InfoBlockKeepsTheDevicesOwnBytes) {
    bench.Isp(id)->Poke(0xFF80, {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_TRUE(UpdateInfoBlock(*command, 3, 0x1A2B3C, *clock));
    // The first four bytes are kept from the device, and the other four are replaced. Of 0x1A2B3C
    // only the low 16 bits are stored, high byte first, so 0x1A is dropped.
    EXPECT_EQ(bench.Isp(id)->Peek(0xFF80, 8), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 3, 0, 0x2B, 0x3C}));
    EXPECT_EQ(clock->TotalSlept(), platform::Ms(300));
    const auto rec = Record();
    // The block must be read before the erase, or the device's own four bytes would be lost. Eight
    // bytes need two fetches and two data reports because each six-byte report carries four.
    const std::vector<Bytes> expect{{5, 0x52, 0x80, 0xFF, 8, 0},       {5, 0x72, 0xDE, 0xAD, 0xBE, 0xEF},
                                    {5, 0x72, 0xFF, 0xFF, 0xFF, 0xFF}, {5, 0x65, 0xFF, 0, 0, 0},
                                    {5, 0x57, 0x80, 0xFF, 8, 0},       {5, 0x77, 0xDE, 0xAD, 0xBE, 0xEF},
                                    {5, 0x77, 3, 0, 0x2B, 0x3C}};
    ASSERT_EQ(rec.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(rec[i].collection, IspMouse::kCommandCollection);
        EXPECT_EQ(rec[i].data, expect[i]) << i;
    }
}

TEST_F(Protocol, InfoBlockResultIsTheLastReport) {
    // The read, both fetches, the erase and the first data report rejected:
    // still a success, because only the last report counts.
    bench.Bus()->SetFault(id, [](const sim::FaultContext& f) {
        // Indexes follow the seven reports of one update: 1 is the read request, 2 and 3 the
        // fetches, 4 the erase, 5 the write request, 6 and 7 the data. Only 5 and 7 pass here.
        return f.index <= 4 || f.index == 6 ? sim::FaultAction::Reject : sim::FaultAction::Pass;
    });
    EXPECT_TRUE(UpdateInfoBlock(*command, 1, 5, *clock));
    EXPECT_EQ(Record()[1].data.size(), 0u) << "fetch failed";
    // The last report rejected (device report counts go on: 7 more).
    bench.Bus()->SetFault(id, [](const sim::FaultContext& f) {
        // The first update used indexes 1 to 7, so the second runs from 8 to 14 and 14 is its last
        // data report.
        return f.index == 14 ? sim::FaultAction::Reject : sim::FaultAction::Pass;
    });
    EXPECT_FALSE(UpdateInfoBlock(*command, 1, 5, *clock));
}

// A handle whose fetches fail after scribbling into the buffer, as the HID
// layer allows: the information block then carries the preset zeros.
TEST(ProtocolInfoBlock, FailedFetchWritesBackZeros) {
    struct ScribblingDevice : hid::Device {
        hid::CollectionInfo i;
        std::vector<Bytes> sent;
        const hid::CollectionInfo& Info() const override { return i; }
        hid::Status SetFeature(const uint8_t* d, size_t n) override {
            sent.emplace_back(d, d + n);
            return {};
        }
        hid::Status GetFeature(uint8_t* d, size_t n) override {
            // Leaves the report id alone and fills the payload with 0xEE, so any use of the buffer
            // after the error would show up in the data sent later.
            std::fill(d + 1, d + n, 0xEE);
            return hid::Status::FromErrno(EPIPE, "get feature");
        }
        uintptr_t HandleValue() const override { return 1; }
    } device;
    platform::VirtualClock clock;
    EXPECT_TRUE(UpdateInfoBlock(device, 2, 0x0102, clock));
    // Fetches are not stored in this list, so it holds the read request, the erase, the write
    // request and two data reports, which puts the data at indexes 3 and 4.
    ASSERT_EQ(device.sent.size(), 5u);
    EXPECT_EQ(device.sent[3], (Bytes{5, 0x77, 0, 0, 0, 0}));
    EXPECT_EQ(device.sent[4], (Bytes{5, 0x77, 2, 0, 0x01, 0x02}));
}
