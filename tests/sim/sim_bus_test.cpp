/*
 * Drives the simulated bus with a small echoing model and checks plugging, listing, opening,
 * recording, injected faults and modelled delays. Reports sent on an opened device reach the model
 * through the bus, which can record them, charge their time to the virtual clock, or let a fault
 * function reject them or pull the device out. Delays are read from the clock's total of sleeps,
 * so the expected times are exact.
 */
#include "sim/bus/sim_bus.h"

#include <gtest/gtest.h>

using namespace hid;
using namespace sim;

namespace {
// Echoes the last set report back on a get; rejects report id 9.
class EchoModel : public DeviceModel {
public:
    uint16_t VendorId() const override { return 0x1234; }
    uint16_t ProductId() const override { return 0xabcd; }
    // The last number of each entry is its feature report length. Having two collections per
    // device is what makes each plug or unplug give two events, and it enters the open times
    // computed further down.
    std::vector<SimCollection> Collections() const override { return {{0xFF00, 1, 0, 0, 6}, {0xFF00, 2, 0, 0, 2050}}; }
    bool OnSetFeature(int, const uint8_t* data, size_t len) override {
        if (data[0] == 9) return false;
        // One buffer serves both collections, and its length is that of the last accepted set; a
        // get leaves the bytes beyond it as the caller had them.
        last.assign(data, data + len);
        return true;
    }
    bool OnGetFeature(int, uint8_t* data, size_t len) override {
        for (size_t i = 0; i < len && i < last.size(); ++i) data[i] = last[i];
        return true;
    }
    std::vector<uint8_t> last;
};
}  // namespace

TEST(SimBus, ListsOpensRecordsAndUnplugs) {
    auto clock = std::make_shared<platform::VirtualClock>();
    auto bus = std::make_shared<SimBus>(clock);
    auto monitor = bus->CreateMonitor();
    int wakes = 0;
    // Plug() calls this before it returns, once per collection, so wakes is already 2 when it is
    // checked.
    monitor->SetWakeup([&] { ++wakes; });

    auto echo = std::make_shared<EchoModel>();
    const PlugId id = bus->Plug(echo);
    auto list = bus->ListCollections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].featureReportLength, 6);
    EXPECT_EQ(list[1].featureReportLength, 2050);
    EXPECT_NE(list[0].path.find("vid_1234&pid_abcd"), std::string::npos);
    EXPECT_EQ(wakes, 2);
    auto events = monitor->TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, HotplugEvent::Kind::Arrival);

    auto dev = bus->Open(list[1].path);
    ASSERT_TRUE(dev);
    uint8_t out[3] = {5, 1, 2};
    EXPECT_TRUE(dev->SetFeature(out, 3));
    uint8_t in[3] = {5, 0x72, 0};
    EXPECT_TRUE(dev->GetFeature(in, 3));
    EXPECT_EQ(in[2], 2);
    uint8_t bad[2] = {9, 0};
    EXPECT_FALSE(dev->SetFeature(bad, 2));
    // Three reports of 1 ms frame each on the wire.
    EXPECT_EQ(clock->TotalSlept(), platform::Ms(3));

    auto rec = bus->Record(id);
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].op, Exchange::Op::Set);
    EXPECT_EQ(rec[0].collection, 1);
    EXPECT_EQ(rec[0].data, (std::vector<uint8_t>{5, 1, 2}));
    EXPECT_FALSE(rec[2].accepted);
    // With recording off the reports still reach the model, and none is kept.
    bus->SetRecording(false);
    uint8_t off[3] = {5, 7, 8};
    EXPECT_TRUE(dev->SetFeature(off, 3));
    EXPECT_EQ(bus->Record(id).size(), 3u);
    EXPECT_EQ(echo->last[1], 7);
    bus->SetRecording(true);

    // setIndex counts from 1 and includes refused and unrecorded sets: out, bad and off were the
    // first three, so the next set is number 4 and fails, and the one after it passes again.
    bus->SetFault(id, [](const FaultContext& f) { return f.setIndex == 4 ? FaultAction::Reject : FaultAction::Pass; });
    EXPECT_FALSE(dev->SetFeature(out, 3));
    EXPECT_TRUE(dev->SetFeature(out, 3));

    EXPECT_TRUE(bus->Unplug(id));
    EXPECT_FALSE(dev->SetFeature(out, 3));
    EXPECT_TRUE(bus->ListCollections().empty());
    EXPECT_FALSE(bus->Open(list[0].path));
    EXPECT_EQ(monitor->TakeEvents().size(), 2u);

    // A replug is a new device with new paths.
    const PlugId again = bus->Plug(std::make_shared<EchoModel>());
    EXPECT_NE(again, id);
    EXPECT_NE(bus->ListCollections()[0].path, list[0].path);
}

TEST(SimBus, UnplugFaultFailsTheCallAndRemovesTheDevice) {
    auto bus = std::make_shared<SimBus>(std::make_shared<platform::VirtualClock>(), NoLatency());
    const PlugId id = bus->Plug(std::make_shared<EchoModel>());
    // index starts at 1 too: the first report passes, the second fails and takes the device off
    // the bus.
    bus->SetFault(id, [](const FaultContext& f) { return f.index == 2 ? FaultAction::Unplug : FaultAction::Pass; });
    auto dev = bus->Open(bus->PathOf(id, 0));
    uint8_t out[2] = {5, 1};
    EXPECT_TRUE(dev->SetFeature(out, 2));
    EXPECT_FALSE(dev->SetFeature(out, 2));
    EXPECT_FALSE(bus->IsPlugged(id));
}

TEST(SimBus, OpenTakesTheModelledTimeForThePresentCollections) {
    auto clock = std::make_shared<platform::VirtualClock>();
    auto bus = std::make_shared<SimBus>(clock, NoLatency());
    const PlugId first = bus->Plug(std::make_shared<EchoModel>());
    bus->Plug(std::make_shared<EchoModel>());
    // Two devices with two collections each cost 10 + 100 * 4 = 410; with one of them unplugged
    // the cost is 10 + 100 * 2 = 210.
    bus->SetOpenLatency([](size_t present) { return platform::Duration(10 + 100 * static_cast<int64_t>(present)); });
    EXPECT_TRUE(bus->Open(bus->PathOf(first, 1)));
    EXPECT_EQ(clock->TotalSlept(), platform::Duration(410));
    // A failed open costs the same search; an unplugged device no longer counts.
    bus->Unplug(first);
    EXPECT_FALSE(bus->Open("sim:nothing"));
    EXPECT_EQ(clock->TotalSlept(), platform::Duration(410 + 210));
}

TEST(SimBus, ListsTheCollectionsOfSomeDevicesInListingOrder) {
    class Other : public EchoModel {
    public:
        uint16_t ProductId() const override { return 0x0001; }
    };
    auto bus = std::make_shared<SimBus>(std::make_shared<platform::VirtualClock>(), NoLatency());
    const PlugId a = bus->Plug(std::make_shared<EchoModel>());
    bus->Plug(std::make_shared<Other>());
    const PlugId b = bus->Plug(std::make_shared<EchoModel>());
    std::vector<std::string> paths;
    // Vendor and product must match as a pair: the second pair has Other's product id under a
    // different vendor id, so Other stays out.
    for (const auto& c : bus->ListCollectionsOf({{0x1234, 0xabcd}, {0x9999, 0x0001}})) paths.push_back(c.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{bus->PathOf(a, 0), bus->PathOf(a, 1), bus->PathOf(b, 0), bus->PathOf(b, 1)}));
    // An empty filter selects nothing, not everything.
    EXPECT_TRUE(bus->ListCollectionsOf({}).empty());
}
