/*
 * Checks how the touchpad's command and data collections are found among the listed HID
 * collections. The fixture tests run FindDevice on the simulated bus and read the result back
 * through the updater's context and log. The others call the name matching and the walk directly,
 * the walk on a small backend that imitates hidraw and records which paths were opened and how
 * often everything was listed.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/hidfind.h"

#include <cerrno>

namespace quillet::testing {
namespace {

// Collections listed as a Linux hidraw backend lists them: paths without
// the identifier text, ids in the record.
class HidrawLikeBackend : public hid::Backend {
public:
    struct Node {
        hid::CollectionInfo info;
        // A node that is not openable is still listed; just Open fails on it, as for a device held
        // by someone else.
        bool openable = true;
    };
    class Dev : public hid::Device {
    public:
        explicit Dev(hid::CollectionInfo info, uintptr_t handle) : info_(std::move(info)), handle_(handle) {}
        const hid::CollectionInfo& Info() const override { return info_; }
        // Both feature calls fail with EPIPE, so a search that tried to talk to a device while
        // looking for it would get nowhere. The walk has to decide from the listed record alone.
        hid::Status SetFeature(const uint8_t*, size_t) override { return hid::Status::FromErrno(EPIPE, "set"); }
        hid::Status GetFeature(uint8_t*, size_t) override { return hid::Status::FromErrno(EPIPE, "get"); }
        uintptr_t HandleValue() const override { return handle_; }

    private:
        hid::CollectionInfo info_;
        uintptr_t handle_;
    };

    std::vector<hid::CollectionInfo> ListCollections() override {
        ++fullListings;
        std::vector<hid::CollectionInfo> out;
        for (auto& n : nodes) out.push_back(n.info);
        return out;
    }
    // Like a backend that reads the ids from the names: nothing else listed.
    std::vector<hid::CollectionInfo> ListCollectionsOf(const std::vector<hid::DeviceIds>& ids) override {
        std::vector<hid::CollectionInfo> out;
        for (auto& n : nodes)
            for (const auto& d : ids)
                if (n.info.vendorId == d.vendorId && n.info.productId == d.productId) out.push_back(n.info);
        return out;
    }
    int fullListings = 0;
    std::unique_ptr<hid::Device> Open(const std::string& path, hid::Status* = nullptr) override {
        // The path is noted before the outcome is known, so opened also holds the attempts that
        // failed. That lets the test show that a device with other ids was not even tried.
        opened.push_back(path);
        for (auto& n : nodes)
            if (n.info.path == path && n.openable) return std::make_unique<Dev>(n.info, ++handles);
        return nullptr;
    }
    std::unique_ptr<hid::HotplugMonitor> CreateMonitor(const std::string&) override { return nullptr; }

    std::vector<Node> nodes;
    std::vector<std::string> opened;
    // Open counts up from here, so each opened device gets its own nonzero handle and 0 stays free
    // to mean none.
    uintptr_t handles = 0x40;
};

hid::CollectionInfo Info(std::string path, uint16_t vid, uint16_t pid, uint16_t page, uint16_t usage, uint16_t in,
                         uint16_t feature) {
    hid::CollectionInfo i;
    i.path = std::move(path);
    i.vendorId = vid;
    i.productId = pid;
    i.usagePage = page;
    i.usage = usage;
    i.inputReportLength = in;
    i.featureReportLength = feature;
    return i;
}

using HidFindTest = QuilletFixture;

TEST_F(HidFindTest, FindsCommandAndDataCollectionsOfTheTouchpad) {
    WriteConfig();
    LoadConfig(Updater());
    PlugTouchpad();
    EXPECT_TRUE(FindDevice(Updater(), *bus_));
    std::shared_ptr<hid::Device> dev, data;
    Updater().context.GetHandles(dev, data);
    ASSERT_TRUE(dev && data);
    EXPECT_EQ(dev->Info().path, bus_->PathOf(plugId_, sim::TouchpadModel::kCommand));
    EXPECT_EQ(data->Info().path, bus_->PathOf(plugId_, sim::TouchpadModel::kData));
    char line[96];
    // The handle numbers are taken from the devices found, so the expected log line follows
    // whatever the bus gave out.
    std::snprintf(line, sizeof line, "FindDevice: hDevice=0x%lx, hData=0x%lx",
                  static_cast<unsigned long>(dev->HandleValue()), static_cast<unsigned long>(data->HandleValue()));
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"FindDevice: VID_1234&PID_00AB", line}));
}

TEST_F(HidFindTest, OtherDevicesAreNeverOpenedAndNothingFoundLogsZeros) {
    WriteConfig();
    LoadConfig(Updater());
    PlugTouchpad(0x1234, 0x00AC);
    EXPECT_FALSE(FindDevice(Updater(), *bus_));
    EXPECT_EQ(log_.Lines().back(), "FindDevice: hDevice=0x0, hData=0x0");
    std::shared_ptr<hid::Device> dev, data;
    Updater().context.GetHandles(dev, data);
    EXPECT_FALSE(dev || data);
    // The bus recorded no report and the touchpad's paths were not opened:
    // the sim gives out handle numbers in order, so the next open gets 1.
    auto probe = bus_->Open(bus_->PathOf(plugId_, 0));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->HandleValue(), 1u);
}

TEST_F(HidFindTest, DefaultIdsFindNothing) {
    LoadConfig(Updater());
    // No config was written, and with the defaults the log is silent, so it is switched on by hand
    // after loading to make the two lines visible.
    Updater().debugLog.SetEnabled(true);
    PlugTouchpad();
    EXPECT_FALSE(FindDevice(Updater(), *bus_));
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{"FindDevice: VID_0000&PID_0000", "FindDevice: hDevice=0x0, hData=0x0"}));
}

TEST(InterfaceNameMatches, IdentifierTextOrIdsOfThePath) {
    // When the path carries the identifier text, the text decides and case does not matter: the
    // first path matches with ids 0 and 0, while the third fails although the ids passed in are
    // the wanted ones. A path without the text is judged by vid and pid: 0x00AB matches and 0x00AC
    // does not.
    struct Case {
        std::string path;
        uint16_t vid, pid;
        bool match;
    };
    const Case cases[] = {
        {"\\\\?\\hid#vid_1234&pid_00ab&col02#7&1a&0&0001#{4d1e55b2}", 0, 0, true},
        {"\\\\?\\HID#VID_1234&PID_00AB&COL02", 0x1234, 0x00AB, true},
        {"\\\\?\\hid#vid_1234&pid_00ac&col02", 0x1234, 0x00AB, false},  // the text decides
        {"/sys/devices/0003:1234:00AB.0007/hidraw/hidraw3#col02", 0x1234, 0x00AB, true},
        {"/sys/devices/0003:1234:00AC.0007/hidraw/hidraw3#col02", 0x1234, 0x00AC, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InterfaceNameMatches(c.path, c.vid, c.pid, "VID_1234&PID_00AB"), c.match) << c.path;
}

TEST(HidFindCollection, WalksHidrawPathsByIdsUsageAndLengths) {
    // Nodes 3 and 4 share ids, usage page and usage, so just the report lengths tell them apart:
    // an input length of 8 makes the command collection, an input length of 0 with a feature
    // length of 8 the data collection. Node 2 differs by usage, node 1 by product id.
    HidrawLikeBackend b;
    b.nodes = {
        {Info("hidraw1#col01", 0x1234, 0x00AB, 0xFF00, 0x60, 8, 8), true},  // other device below
        {Info("hidraw2#col01", 0x1234, 0x00AC, 0xFF00, 0x60, 8, 8), true},
        {Info("hidraw3#col01", 0x1234, 0x00AB, 0x0001, 0x02, 4, 0), true},
        {Info("hidraw3#col02", 0x1234, 0x00AB, 0xFF00, 0x60, 8, 8), true},
        {Info("hidraw3#col03", 0x1234, 0x00AB, 0xFF00, 0x60, 0, 8), true},
    };
    b.nodes[0].openable = false;  // held by another program: skipped
    hid::CollectionInfo caps;
    std::string path;
    // The last argument is the size of the path buffer with its terminator, so 10 leaves 9
    // characters of the path.
    auto dev = HidFindCollection(b, 0xFF00, 0x60, "VID_1234&PID_00AB", IsCommandCollection, &caps, &path, 10);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->Info().path, "hidraw3#col02");
    EXPECT_EQ(caps.featureReportLength, 8);
    EXPECT_EQ(path, "hidraw3#c");  // cut to length - 1
    auto data = HidFindCollection(b, 0xFF00, 0x60, "VID_1234&PID_00AB", IsDataCollection);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Info().path, "hidraw3#col03");
    EXPECT_EQ(std::count(b.opened.begin(), b.opened.end(), "hidraw2#col01"), 0);
    EXPECT_EQ(b.fullListings, 0) << "a whole id is listed by its ids";
    EXPECT_EQ(HidFindCollection(b, 0xFF00, 0x60, nullptr), nullptr);
    // A partial id can match several devices: every collection is looked at.
    auto any = HidFindCollection(b, 0xFF00, 0x60, "vid_1234", IsCommandCollection);
    ASSERT_TRUE(any);
    // Node 0 matches first but cannot be opened, so the walk goes on to node 1, which the whole id
    // above had ruled out by its product id.
    EXPECT_EQ(any->Info().path, "hidraw2#col01");
    EXPECT_EQ(b.fullListings, 1);
}

TEST_F(HidFindTest, EarlierHandlesAreClosedBeforeNewOnesAreStored) {
    WriteConfig();
    LoadConfig(Updater());
    PlugTouchpad();
    ASSERT_TRUE(FindDevice(Updater(), *bus_));
    // A weak pointer watches the first device without keeping it open. The inner block matters for
    // the same reason: dev and data must be gone before the second search, or the device would
    // outlive the context's own reference.
    std::weak_ptr<hid::Device> first;
    {
        std::shared_ptr<hid::Device> dev, data;
        Updater().context.GetHandles(dev, data);
        first = dev;
    }
    ASSERT_TRUE(FindDevice(Updater(), *bus_));
    EXPECT_TRUE(first.expired());
    Updater().context.Reset();
    std::shared_ptr<hid::Device> dev, data;
    Updater().context.GetHandles(dev, data);
    EXPECT_FALSE(dev || data);
}

}  // namespace
}  // namespace quillet::testing
