// What the kernel itself does with feature reports and where it puts uhid
// devices, below the backend (raw hidraw ioctls). The backend's rules rest on
// these: the kernel does not hold a report to its declared length, so the
// backend does; GET_REPORT reaches the device without a length or the
// caller's preset bytes; a uhid device has no USB ancestor in sysfs, so ids
// come from the HID device name.
#include "tests/vm/vm_support.h"

#include "sim/mouse/isp_mouse.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace {

class KernelFacts : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = hid::CreateSystemBackend();
        host_ = vmtest::MakeHost();
        id_ = host_->Plug(std::make_shared<sim::IspMouse>());
        auto listed = vmtest::WaitForCollections(*backend_, 0x0603, 0x1020, 2);
        ASSERT_EQ(listed.size(), 2u);
        sys_ = vmtest::SysNameOf(listed[0].path);
        for (auto& e : std::filesystem::directory_iterator("/sys/bus/hid/devices/" + sys_ + "/hidraw"))
            node_ = "/dev/" + e.path().filename().string();
        // The node is listed a moment before the kernel lets it be opened.
        vmtest::WaitUntil([&] { return (fd_ = ::open(node_.c_str(), O_RDWR)) >= 0; });
        ASSERT_GE(fd_, 0) << node_;
        host_->Bus().ClearRecord(id_);
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::shared_ptr<hid::Backend> backend_;
    std::unique_ptr<sim::UhidHost> host_;
    sim::PlugId id_ = 0;
    std::string sys_, node_;
    int fd_ = -1;
};

TEST_F(KernelFacts, SetFeaturePassesTheCallersLengthThrough) {
    std::vector<uint8_t> erase(2050, 0x45);
    erase[0] = 0x05;
    ASSERT_EQ(::ioctl(fd_, HIDIOCSFEATURE(erase.size()), erase.data()), static_cast<int>(erase.size()));
    const auto rec = host_->Bus().Record(id_);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].data.size(), 2050u) << "report 5 is declared with 6 bytes";
}

// UHID_GET_REPORT names only the report id and type: no length, no bytes.
TEST_F(KernelFacts, GetFeatureCarriesNoLength) {
    uint8_t read[6] = {0x05, 0x52, 0x00, 0x00, 0x00, 0x08};  // Read 2048 bytes from 0
    ASSERT_GE(::ioctl(fd_, HIDIOCSFEATURE(sizeof read), read), 0);
    // A 6-byte fetch of the 2050-byte report 6: the device answers its whole
    // report and the kernel hands back only what fits.
    uint8_t small[6] = {0x06, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(::ioctl(fd_, HIDIOCGFEATURE(sizeof small), small), 6);
    EXPECT_EQ(small[0], 0x06);
    EXPECT_EQ(small[1], 0x72);
    const auto rec = host_->Bus().Record(id_);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[1].data.size(), 2050u);
}

TEST_F(KernelFacts, UhidDevicesHaveNoUsbAncestorInSysfs) {
    const auto real = std::filesystem::canonical("/sys/bus/hid/devices/" + sys_).string();
    EXPECT_EQ(real.rfind("/sys/devices/virtual/misc/uhid/", 0), 0u) << real;
    EXPECT_EQ(real.find("/usb"), std::string::npos) << real;
}

}  // namespace
