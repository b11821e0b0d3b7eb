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
        backend_ = hid::CreateSystemBackend();
        monitor_ = backend_->CreateMonitor("kernel");
        ASSERT_TRUE(monitor_);
        host_ = vmtest::MakeHost();
    }

    // Collects events until `count` arrived (or the kernel wait ran out).
    std::vector<hid::HotplugEvent> Events(size_t count) {
        vmtest::WaitUntil([&] {
            for (auto& e : monitor_->TakeEvents()) queue_.push_back(e);
            return queue_.size() >= count;
        });
        std::vector<hid::HotplugEvent> out;
        out.swap(queue_);
        return out;
    }

    static std::vector<std::string> PathsOf(const std::vector<hid::HotplugEvent>& events, Kind kind) {
        std::vector<std::string> out;
        for (auto& e : events)
            if (e.kind == kind) out.push_back(e.path);
        return out;
    }

    // The /dev/hidrawN node of a HID device.
    static std::string NodeOf(const std::string& sys) {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator("/sys/bus/hid/devices/" + sys + "/hidraw", ec))
            return e.path().filename().string();
        return {};
    }

    std::shared_ptr<hid::Backend> backend_;
    std::unique_ptr<hid::HotplugMonitor> monitor_;
    std::unique_ptr<sim::UhidHost> host_;
    std::vector<hid::HotplugEvent> queue_;
};

TEST_F(Hotplug, ArrivalAndRemovalCarryTheListedPathsOncePerCollection) {
    const auto id = host_->Plug(std::make_shared<sim::IspMouse>());
    auto arrived = Events(2);
    auto listed = vmtest::WaitForCollections(*backend_, 0x0603, 0x1020, 2);
    ASSERT_EQ(arrived.size(), 2u);
    ASSERT_EQ(listed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(arrived[i].kind, Kind::Arrival);
        EXPECT_EQ(arrived[i].path, listed[i].path);
        EXPECT_EQ(arrived[i].vendorId, 0x0603);
        EXPECT_EQ(arrived[i].productId, 0x1020);
    }

    host_->Unplug(id);
    auto removed = Events(2);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(PathsOf(removed, Kind::Removal), (std::vector<std::string>{listed[0].path, listed[1].path}));
    for (auto& e : removed) {
        EXPECT_EQ(e.vendorId, 0x0603);
        EXPECT_EQ(e.productId, 0x1020);
    }
    EXPECT_TRUE(vmtest::CollectionsOf(*backend_, 0x0603, 0x1020).empty());
    EXPECT_FALSE(backend_->Open(listed[0].path));
}

TEST_F(Hotplug, FastUnplugAndReplugIsNotTakenForTheSameDevice) {
    const auto first = host_->Plug(std::make_shared<sim::IspMouse>());
    auto a = Events(2);
    ASSERT_EQ(PathsOf(a, Kind::Arrival).size(), 2u);
    const std::string firstNode = NodeOf(vmtest::SysNameOf(a[0].path));

    // Out and in again at once, as a re-enumerating device does.
    host_->Unplug(first);
    const auto second = host_->Plug(std::make_shared<sim::IspMouse>());
    auto b = Events(4);
    ASSERT_EQ(b.size(), 4u);
    // The kernel removes the old device before it adds the new one.
    EXPECT_EQ(b[0].kind, Kind::Removal);
    EXPECT_EQ(b[1].kind, Kind::Removal);
    EXPECT_EQ(PathsOf(b, Kind::Removal), PathsOf(a, Kind::Arrival));
    const auto fresh = PathsOf(b, Kind::Arrival);
    ASSERT_EQ(fresh.size(), 2u);
    for (auto& p : fresh) {
        EXPECT_NE(p, a[0].path);
        EXPECT_NE(p, a[1].path);
    }
    // With no handle open, the kernel hands the freed /dev/hidrawN straight
    // to the new device: only the HID device name tells the two apart.
    EXPECT_EQ(NodeOf(vmtest::SysNameOf(fresh[0])), firstNode);
    EXPECT_FALSE(backend_->Open(a[0].path));

    // An open handle keeps its node's minor number until it is closed, and
    // stays dead after the unplug; the next device gets another node.
    auto oldHandle = backend_->Open(fresh[0]);
    ASSERT_TRUE(oldHandle);
    host_->Unplug(second);
    host_->Plug(std::make_shared<sim::IspMouse>());
    auto c = Events(4);
    const auto third = PathsOf(c, Kind::Arrival);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_NE(NodeOf(vmtest::SysNameOf(third[0])), firstNode);
    uint8_t report[6] = {0x05, 0x52, 0xF0, 0xFC, 0x04, 0x00};
    EXPECT_FALSE(oldHandle->SetFeature(report, sizeof report));
    EXPECT_FALSE(oldHandle->GetFeature(report, sizeof report));
    auto freshHandle = backend_->Open(third[0]);
    ASSERT_TRUE(freshHandle);
    EXPECT_TRUE(freshHandle->SetFeature(report, sizeof report));
}

TEST_F(Hotplug, SeveralDevicesComeAndGoWithUniquePaths) {
    std::vector<sim::PlugId> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(host_->Plug(std::make_shared<sim::IspMouse>()));
    auto in = Events(8);
    auto arrived = PathsOf(in, Kind::Arrival);
    ASSERT_EQ(arrived.size(), 8u);
    EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()).size(), 8u);
    for (auto id : ids) host_->Unplug(id);
    auto out = Events(8);
    auto removed = PathsOf(out, Kind::Removal);
    ASSERT_EQ(removed.size(), 8u);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
              std::set<std::string>(arrived.begin(), arrived.end()));
}

}  // namespace
