// Hot-plug events from the real kernel through the backend's monitor on the
// "kernel" event source (no udevd runs in the VM).
#include "tests/vm/vm_support.h"

#include "sim/mouse/isp_mouse.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Kind = hid::HotplugEvent::Kind;

class Hotplug : public ::testing::Test {
protected:
    void SetUp() override {
        backend = hid::CreateSystemBackend();
        monitor = backend->createMonitor("kernel");
        ASSERT_TRUE(monitor);
        host = vmtest::makeHost();
    }

    // Collects events until `count` arrived (or the kernel wait ran out).
    std::vector<hid::HotplugEvent> events(size_t count) {
        vmtest::waitUntil([&] {
            for (auto& e : monitor->takeEvents()) queue.push_back(e);
            return queue.size() >= count;
        });
        std::vector<hid::HotplugEvent> out;
        out.swap(queue);
        return out;
    }

    static std::vector<std::string> pathsOf(const std::vector<hid::HotplugEvent>& events, Kind kind) {
        std::vector<std::string> out;
        for (auto& e : events)
            if (e.kind == kind) out.push_back(e.path);
        return out;
    }

    // The /dev/hidrawN node of a HID device.
    static std::string nodeOf(const std::string& sys) {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator("/sys/bus/hid/devices/" + sys + "/hidraw", ec))
            return e.path().filename().string();
        return {};
    }

    std::shared_ptr<hid::Backend> backend;
    std::unique_ptr<hid::HotplugMonitor> monitor;
    std::unique_ptr<sim::UhidHost> host;
    std::vector<hid::HotplugEvent> queue;
};

TEST_F(Hotplug, ArrivalAndRemovalCarryTheListedPathsOncePerCollection) {
    const auto id = host->plug(std::make_shared<sim::IspMouse>());
    auto arrived = events(2);
    auto listed = vmtest::waitForCollections(*backend, 0x0603, 0x1020, 2);
    ASSERT_EQ(arrived.size(), 2u);
    ASSERT_EQ(listed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(arrived[i].kind, Kind::Arrival);
        EXPECT_EQ(arrived[i].path, listed[i].path);
        EXPECT_EQ(arrived[i].vendorId, 0x0603);
        EXPECT_EQ(arrived[i].productId, 0x1020);
    }

    host->unplug(id);
    auto removed = events(2);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(pathsOf(removed, Kind::Removal), (std::vector<std::string>{listed[0].path, listed[1].path}));
    for (auto& e : removed) {
        EXPECT_EQ(e.vendorId, 0x0603);
        EXPECT_EQ(e.productId, 0x1020);
    }
    EXPECT_TRUE(vmtest::collectionsOf(*backend, 0x0603, 0x1020).empty());
    EXPECT_FALSE(backend->open(listed[0].path));
}

TEST_F(Hotplug, FastUnplugAndReplugIsNotTakenForTheSameDevice) {
    const auto first = host->plug(std::make_shared<sim::IspMouse>());
    auto a = events(2);
    ASSERT_EQ(pathsOf(a, Kind::Arrival).size(), 2u);
    const std::string firstNode = nodeOf(vmtest::sysNameOf(a[0].path));

    // Out and in again at once, as a re-enumerating device does.
    host->unplug(first);
    const auto second = host->plug(std::make_shared<sim::IspMouse>());
    auto b = events(4);
    ASSERT_EQ(b.size(), 4u);
    // The kernel removes the old device before it adds the new one.
    EXPECT_EQ(b[0].kind, Kind::Removal);
    EXPECT_EQ(b[1].kind, Kind::Removal);
    EXPECT_EQ(pathsOf(b, Kind::Removal), pathsOf(a, Kind::Arrival));
    const auto fresh = pathsOf(b, Kind::Arrival);
    ASSERT_EQ(fresh.size(), 2u);
    for (auto& p : fresh) {
        EXPECT_NE(p, a[0].path);
        EXPECT_NE(p, a[1].path);
    }
    // With no handle open, the kernel hands the freed /dev/hidrawN straight
    // to the new device: only the HID device name tells the two apart.
    EXPECT_EQ(nodeOf(vmtest::sysNameOf(fresh[0])), firstNode);
    EXPECT_FALSE(backend->open(a[0].path));

    // An open handle keeps its node's minor number until it is closed, and
    // stays dead after the unplug; the next device gets another node.
    auto oldHandle = backend->open(fresh[0]);
    ASSERT_TRUE(oldHandle);
    host->unplug(second);
    host->plug(std::make_shared<sim::IspMouse>());
    auto c = events(4);
    const auto third = pathsOf(c, Kind::Arrival);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_NE(nodeOf(vmtest::sysNameOf(third[0])), firstNode);
    uint8_t report[6] = {0x05, 0x52, 0xF0, 0xFC, 0x04, 0x00};
    EXPECT_FALSE(oldHandle->setFeature(report, sizeof report));
    EXPECT_FALSE(oldHandle->getFeature(report, sizeof report));
    auto freshHandle = backend->open(third[0]);
    ASSERT_TRUE(freshHandle);
    EXPECT_TRUE(freshHandle->setFeature(report, sizeof report));
}

TEST_F(Hotplug, SeveralDevicesComeAndGoWithUniquePaths) {
    std::vector<sim::PlugId> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(host->plug(std::make_shared<sim::IspMouse>()));
    auto in = events(8);
    auto arrived = pathsOf(in, Kind::Arrival);
    ASSERT_EQ(arrived.size(), 8u);
    EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()).size(), 8u);
    for (auto id : ids) host->unplug(id);
    auto out = events(8);
    auto removed = pathsOf(out, Kind::Removal);
    ASSERT_EQ(removed.size(), 8u);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
              std::set<std::string>(arrived.begin(), arrived.end()));
}

}  // namespace
