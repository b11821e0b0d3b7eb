/*
 * Exercises the simulated mouse in its ISP and application forms through HID calls: a test plugs a
 * model into the bench, opens a collection by its path, exchanges feature reports and then checks
 * the model's own state. Requests go out with SetFeature, and answers come back through GetFeature
 * in a buffer whose first two bytes the caller has filled in. A replug or a switch to ISP mode
 * hands out a new plug id, while the old id still leads to the same ISP model. The last test needs
 * no bench and holds each model's collections against its parsed report descriptor.
 */
#include "platform/hid/descriptor.h"
#include "sim/mouse/simulated_bench.h"

#include <gtest/gtest.h>

using namespace sim;
using sim::Exchange;

namespace {
struct Bench : ::testing::Test {
    // Must stay declared before bench, whose initializer uses it: members are built in declaration
    // order, so swapping the two would hand over a clock not yet made.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    SimulatedBench bench{clock, sim::NoLatency()};

    std::unique_ptr<hid::Device> Open(sim::PlugId id, int collection) {
        return bench.Bus()->Open(bench.Bus()->PathOf(id, collection));
    }
};

// Builds a short report with id 5 in front, so Cmd(0x52, 0xF0, 0xFC, 4, 0) gives 05 52 F0 FC 04
// 00. Its six bytes are also the feature length of the command collection.
std::vector<uint8_t> Cmd(uint8_t c, uint8_t a, uint8_t b, uint8_t d, uint8_t e) { return {5, c, a, b, d, e}; }
}  // namespace

TEST_F(Bench, IspMouseListsCommandThenDataCollection) {
    const auto id = bench.PlugIsp();
    const auto list = bench.Bus()->ListCollections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vendorId, 0x0603);
    EXPECT_EQ(list[0].productId, 0x1020);
    EXPECT_EQ(list[0].usagePage, 0xFF00);
    EXPECT_EQ(list[0].featureReportLength, 6);
    EXPECT_EQ(list[1].featureReportLength, 2050);
    EXPECT_EQ(list[1].path, bench.Bus()->PathOf(id, IspMouse::kDataCollection));
}

TEST_F(Bench, IspMouseEraseWriteReadAndTimesLeft) {
    IspMouseOptions options;
    // One cycle is just enough for the first erase below; the second must then be refused.
    options.timesLeft = 1;
    const auto id = bench.PlugIsp(options);
    auto model = bench.Isp(id);
    auto command = Open(id, IspMouse::kCommandCollection);
    auto data = Open(id, IspMouse::kDataCollection);

    // Times-left read through the data handle with 6-byte report-5 buffers.
    auto req = Cmd(0x52, 0xF0, 0xFC, 4, 0);
    ASSERT_TRUE(data->SetFeature(req.data(), req.size()));
    uint8_t reply[6] = {5, 0x72, 0, 0, 0, 0};
    ASSERT_TRUE(data->GetFeature(reply, 6));
    EXPECT_EQ(reply[2], 0x61);
    EXPECT_EQ(reply[5], 0x7F);

    std::vector<uint8_t> erase(2050, 0x45);
    erase[0] = 5;
    ASSERT_TRUE(command->SetFeature(erase.data(), erase.size()));
    EXPECT_EQ(model->TimesLeft(), 0);
    EXPECT_FALSE(command->SetFeature(erase.data(), erase.size())) << "no cycle left";

    // Bytes 2 and 3 stay zero for address 0, and bytes 4 and 5 hold the length, low byte first:
    // 0x00, 0x08 is 0x0800, or 2048 bytes. One data block carries exactly that many after its two
    // header bytes, so a second block is too much.
    std::vector<uint8_t> write(2050, 0);
    write[0] = 5;
    write[1] = 0x57;
    write[4] = 0x00;
    write[5] = 0x08;
    ASSERT_TRUE(command->SetFeature(write.data(), write.size()));
    std::vector<uint8_t> block(2050, 0xA5);
    block[0] = 6;
    block[1] = 0x77;
    ASSERT_TRUE(data->SetFeature(block.data(), block.size()));
    EXPECT_FALSE(data->SetFeature(block.data(), block.size())) << "beyond the requested length";
    EXPECT_EQ(model->Peek(0, 3), (std::vector<uint8_t>{0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(model->Peek(0x800, 1), (std::vector<uint8_t>{0xFF}));

    // The damaged block still arrives with GetFeature returning true, so only comparing the
    // payload shows the fault. The read request keeps the address and length of the write and
    // changes just the code byte.
    model->SetFaults({.corruptReadBlock = 1});
    auto read = write;
    read[1] = 0x52;
    ASSERT_TRUE(command->SetFeature(read.data(), read.size()));
    std::vector<uint8_t> in(2050, 0);
    in[0] = 6;
    in[1] = 0x72;
    ASSERT_TRUE(data->GetFeature(in.data(), in.size()));
    EXPECT_NE(std::vector<uint8_t>(in.begin() + 2, in.end()), std::vector<uint8_t>(2048, 0xA5));
}

TEST_F(Bench, InfoBlockKeepsOwnBytesUntilRewritten) {
    std::vector<uint16_t> written;
    IspMouseOptions options;
    // Runs when the number is already in the info block, which is why InfoSerial() gives the same
    // value inside it.
    options.serialWritten = [&written](const IspMouse& mouse, uint16_t serial) {
        EXPECT_EQ(mouse.InfoSerial(), serial);
        written.push_back(serial);
    };
    const auto id = bench.PlugIsp(options);
    auto model = bench.Isp(id);
    auto command = Open(id, IspMouse::kCommandCollection);
    EXPECT_EQ(model->Peek(0xFF80, 4), (std::vector<uint8_t>{0x52, 0x56, 0x31, 0x4B}));
    EXPECT_EQ(model->InfoSerial(), std::nullopt) << "a fresh device holds no number";
    // The 0x57 request names address 0xFF80, low byte first, and length 8; the two 0x77 reports
    // then bring four bytes each. The serial number is in the last two, high byte first, so 0x12,
    // 0x34 reads as 0x1234.
    for (auto r :
         {Cmd(0x65, 0xFF, 0, 0, 0), Cmd(0x57, 0x80, 0xFF, 8, 0), Cmd(0x77, 1, 2, 3, 4), Cmd(0x77, 2, 0, 0x12, 0x34)})
        ASSERT_TRUE(command->SetFeature(r.data(), r.size()));
    EXPECT_EQ(model->Peek(0xFF80, 8), (std::vector<uint8_t>{1, 2, 3, 4, 2, 0, 0x12, 0x34}));
    EXPECT_EQ(model->InfoSerial(), 0x1234);
    EXPECT_EQ(written, std::vector<uint16_t>{0x1234}) << "told once, when the number's last byte came";
    auto finish = Cmd(0x55, 0x55, 0x55, 0x55, 0x55);
    EXPECT_TRUE(command->SetFeature(finish.data(), finish.size()));
    EXPECT_EQ(model->FinishCount(), 1);
}

TEST_F(Bench, ReplugPutsTheSameDeviceInAgainUnderANewId) {
    const auto id = bench.PlugIsp();
    bench.Isp(id)->Poke(0xFF84, {2, 0, 0x01, 0x23});
    // Created after the first plug, so it sees the replug's events alone, one per collection going
    // and one per collection coming.
    auto monitor = bench.Bus()->CreateMonitor();
    const auto again = bench.Replug(id);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, id);
    EXPECT_FALSE(bench.Bus()->IsPlugged(id));
    EXPECT_TRUE(bench.Bus()->IsPlugged(again));
    EXPECT_EQ(bench.Isp(again), bench.Isp(id));
    EXPECT_EQ(bench.Isp(again)->InfoSerial(), 0x0123);
    EXPECT_EQ(monitor->TakeEvents().size(), 4u) << "two removals, two arrivals";
    EXPECT_EQ(bench.Replug(id), 0u) << "no longer plugged";
    EXPECT_EQ(bench.Replug(bench.PlugApp()), 0u) << "not in ISP mode";
}

TEST_F(Bench, AppMouseComesBackInIspModeAfterEnterIsp) {
    auto monitor = bench.Bus()->CreateMonitor();
    const auto appId = bench.PlugApp();
    auto list = bench.Bus()->ListCollections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].usagePage, 0x0001);
    EXPECT_EQ(list[1].productId, 0xA014);
    EXPECT_EQ(list[1].usagePage, 0xFF00);
    // Drops the arrivals caused by PlugApp, so that the count of four further down covers the
    // switch alone.
    monitor->TakeEvents();

    auto vendor = Open(appId, AppMouse::kVendorCollection);
    std::vector<uint8_t> enter(list[1].featureReportLength, 0);
    enter[0] = 5;
    enter[1] = 0x75;
    EXPECT_TRUE(vendor->SetFeature(enter.data(), enter.size()));
    EXPECT_FALSE(bench.Bus()->IsPlugged(appId));
    const auto ispId = bench.IspOf(appId);
    ASSERT_NE(ispId, 0u);
    EXPECT_TRUE(bench.Bus()->IsPlugged(ispId));
    EXPECT_EQ(bench.Isp(appId), bench.Isp(ispId));
    list = bench.Bus()->ListCollections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].productId, 0x1020);
    // Two removals, then two arrivals.
    auto events = monitor->TakeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].kind, hid::HotplugEvent::Kind::Removal);
    EXPECT_EQ(events[2].kind, hid::HotplugEvent::Kind::Arrival);
}

// Another thread may switch the mouse before plugApp has returned: here the
// switch happens inside the arrival's wake-up, while plug() is still running.
TEST_F(Bench, AppMouseSwitchedBeforePlugAppReturnsIsStillTracked) {
    auto monitor = bench.Bus()->CreateMonitor();
    bool switched = false;
    monitor->SetWakeup([&] {
        if (switched) return;
        for (const auto& info : bench.Bus()->ListCollections()) {
            if (info.productId != 0xA014 || info.usagePage != 0xFF00) continue;
            auto vendor = bench.Bus()->Open(info.path);
            std::vector<uint8_t> enter(info.featureReportLength, 0);
            enter[0] = 5;
            enter[1] = 0x75;
            // Set before the report goes out, because the switch raises events of its own and can
            // enter this callback again before SetFeature returns.
            switched = true;
            vendor->SetFeature(enter.data(), enter.size());
            return;
        }
    });
    const auto appId = bench.PlugApp();
    // The callback refers to a local that ends before the monitor does, so it is taken away here.
    monitor->SetWakeup({});
    ASSERT_TRUE(switched);
    const auto ispId = bench.IspOf(appId);
    ASSERT_NE(ispId, 0u);
    EXPECT_TRUE(bench.Bus()->IsPlugged(ispId));
    EXPECT_EQ(bench.Isp(appId), bench.Isp(ispId));
}

// The models' collections are what their real descriptors declare.
TEST(MouseModels, CollectionsMatchTheirDescriptors) {
    const std::pair<std::shared_ptr<sim::DeviceModel>, const char*> models[] = {
        {std::make_shared<IspMouse>(), "ISP"}, {std::make_shared<AppMouse>(), "application"}};
    for (const auto& [model, name] : models) {
        SCOPED_TRACE(name);
        const auto parsed = hid::ParseReportDescriptor(model->ReportDescriptor());
        ASSERT_TRUE(parsed);
        const auto cols = model->Collections();
        // Has to stop the test on a mismatch, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(parsed->collections.size(), cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            EXPECT_EQ(parsed->collections[i].usagePage, cols[i].usagePage);
            EXPECT_EQ(parsed->collections[i].usage, cols[i].usage);
            EXPECT_EQ(parsed->collections[i].inputReportLength, cols[i].inputReportLength);
            EXPECT_EQ(parsed->collections[i].featureReportLength, cols[i].featureReportLength);
        }
    }
}
