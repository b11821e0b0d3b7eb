// The Linux backend on a sysfs tree of our own: what it reads per listing
// and per open, without a kernel. The real tree is exercised in the VM tests.
#include "platform/hid/linux/hidraw_backend.h"
#include "platform/hid/linux/hidraw_sysfs.h"
#include "sim/descriptors/known_descriptors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace hid::hidraw {
namespace {

namespace fs = std::filesystem;

// A sysfs tree shaped like the kernel's for uhid devices, and a /dev folder.
class FakeSysfs {
public:
    FakeSysfs() {
        root_ =
            fs::temp_directory_path() / ("hidraw_sysfs_" + std::to_string(::getpid()) + "_" + std::to_string(++count));
        fs::create_directories(root_ / "sys/class/hidraw");
        fs::create_directories(root_ / "sys/bus/hid/devices");
        fs::create_directories(root_ / "sys/dev/char");
        fs::create_directories(root_ / "dev");
    }
    ~FakeSysfs() { fs::remove_all(root_); }

    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }

    // A HID device with its hidraw node and the node's device number 243:minor.
    void Add(const std::string& sysName, int minor, const std::vector<uint8_t>& descriptor) {
        const std::string node = "hidraw" + std::to_string(minor);
        const fs::path device = root_ / "sys/devices/virtual/misc/uhid" / sysName;
        fs::create_directories(device / "hidraw" / node);
        WriteDescriptor(sysName, descriptor);
        fs::create_directory_symlink("../../../devices/virtual/misc/uhid/" + sysName,
                                     root_ / "sys/bus/hid/devices" / sysName);
        const std::string nodePath = "../../devices/virtual/misc/uhid/" + sysName + "/hidraw/" + node;
        fs::create_directory_symlink(nodePath, root_ / "sys/class/hidraw" / node);
        fs::create_directory_symlink(nodePath, root_ / "sys/dev/char" / ("243:" + std::to_string(minor)));
        std::ofstream(root_ / "dev" / node) << "";  // a plain file: no character device
    }
    void WriteDescriptor(const std::string& sysName, const std::vector<uint8_t>& descriptor) {
        std::ofstream f(root_ / "sys/devices/virtual/misc/uhid" / sysName / "report_descriptor", std::ios::binary);
        f.write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    }
    void RemoveDescriptor(const std::string& sysName) {
        fs::remove(root_ / "sys/devices/virtual/misc/uhid" / sysName / "report_descriptor");
    }
    void Remove(const std::string& sysName, int minor) {
        const std::string node = "hidraw" + std::to_string(minor);
        fs::remove(root_ / "sys/class/hidraw" / node);
        fs::remove(root_ / "sys/dev/char" / ("243:" + std::to_string(minor)));
        fs::remove(root_ / "sys/bus/hid/devices" / sysName);
        fs::remove_all(root_ / "sys/devices/virtual/misc/uhid" / sysName);
        fs::remove(root_ / "dev" / node);
    }
    // The node in /dev becomes the machine's /dev/null (character device
    // 1:3), and sysfs says which HID device's node that number is.
    void NodeIsDevNull(int minor) {
        const fs::path node = root_ / "dev" / ("hidraw" + std::to_string(minor));
        fs::remove(node);
        fs::create_symlink("/dev/null", node);
    }
    void NumberBelongsTo(const std::string& sysName, int minor) {
        const fs::path link = root_ / "sys/dev/char/1:3";
        fs::remove(link);
        fs::create_directory_symlink(
            "../../devices/virtual/misc/uhid/" + sysName + "/hidraw/hidraw" + std::to_string(minor), link);
    }
    // Something else in the hidraw class and among the character devices.
    void AddStrangers() {
        fs::create_directories(root_ / "sys/devices/virtual/misc/hidraw9");
        fs::create_directory_symlink("../../devices/virtual/misc/hidraw9", root_ / "sys/class/hidraw/hidraw9");
        fs::create_directories(root_ / "sys/devices/virtual/tty/tty1");
        fs::create_directory_symlink("../../devices/virtual/tty/tty1", root_ / "sys/dev/char/4:1");
    }

private:
    static inline int count = 0;
    fs::path root_;
};

const std::string kIsp = "0003:0603:1020.000A";
const std::string kApp = "0003:0603:A014.0009";

std::vector<std::string> Paths(const std::vector<CollectionInfo>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(c.path);
    return out;
}

TEST(HidrawSysfs, ReadsNodesDevicesAndDescriptorsFromTheTree) {
    FakeSysfs tree;
    tree.Add(kIsp, 3, sim::descriptors::IspMouseDescriptor());
    tree.Add(kApp, 0, sim::descriptors::AppMouseDescriptor());
    tree.AddStrangers();
    Sysfs sysfs(tree.Sys());

    auto nodes = sysfs.ListNodes();
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
    ASSERT_EQ(nodes.size(), 2u);  // hidraw9 belongs to no HID device
    EXPECT_EQ(nodes[0].node, "hidraw0");
    EXPECT_EQ(nodes[0].sysName, kApp);
    EXPECT_EQ(nodes[1].node, "hidraw3");
    EXPECT_EQ(nodes[1].sysName, kIsp);

    EXPECT_EQ(sysfs.NodeOf(kIsp), "hidraw3");
    EXPECT_EQ(sysfs.NodeOf("0003:0603:1020.00FF"), "");
    EXPECT_EQ(sysfs.NodeOf("../../class"), "");  // only HID device names are looked up

    EXPECT_EQ(sysfs.HidDeviceOf(243, 3), kIsp);
    EXPECT_EQ(sysfs.HidDeviceOf(243, 0), kApp);
    EXPECT_EQ(sysfs.HidDeviceOf(243, 7), "");
    EXPECT_EQ(sysfs.HidDeviceOf(4, 1), "");  // a tty, not a hidraw node

    EXPECT_EQ(sysfs.ReportDescriptor(kIsp), sim::descriptors::IspMouseDescriptor());
    EXPECT_FALSE(sysfs.ReportDescriptor("0003:0603:1020.00FF"));
}

TEST(HidrawSysfs, ListingReadsEachDescriptorOnceAndKeepsPlugOrder) {
    FakeSysfs tree;
    // The ISP mouse has the lower node number but was plugged later.
    tree.Add(kIsp, 0, sim::descriptors::IspMouseDescriptor());
    tree.Add(kApp, 3, sim::descriptors::AppMouseDescriptor());
    auto backend = CreateHidrawBackend(tree.Sys(), tree.Dev());

    const auto first = backend->ListCollections();
    ASSERT_EQ(Paths(first), (std::vector<std::string>{"hidraw:" + kApp + ":col01", "hidraw:" + kApp + ":col02",
                                                      "hidraw:" + kIsp + ":col01", "hidraw:" + kIsp + ":col02"}));
    EXPECT_EQ(first[1].usagePage, 0xFF00);
    EXPECT_EQ(first[1].featureReportLength, 6);
    EXPECT_EQ(first[3].featureReportLength, 2050);
    EXPECT_EQ(first[3].vendorId, 0x0603);
    EXPECT_EQ(first[3].productId, 0x1020);

    // A device's descriptor never changes while it is plugged: later listings
    // do not read it again.
    tree.WriteDescriptor(kIsp, {0x01});
    tree.RemoveDescriptor(kApp);
    const auto again = backend->ListCollections();
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].path, first[i].path);
        EXPECT_EQ(again[i].featureReportLength, first[i].featureReportLength) << first[i].path;
    }

    tree.Remove(kApp, 3);
    EXPECT_EQ(Paths(backend->ListCollections()),
              (std::vector<std::string>{"hidraw:" + kIsp + ":col01", "hidraw:" + kIsp + ":col02"}));
}

TEST(HidrawSysfs, AListingOfSomeDevicesReadsNoOtherDescriptor) {
    FakeSysfs tree;
    tree.Add(kApp, 0, {0x01});  // unparsable, were it read
    tree.Add(kIsp, 1, sim::descriptors::IspMouseDescriptor());
    auto backend = CreateHidrawBackend(tree.Sys(), tree.Dev());
    EXPECT_EQ(Paths(backend->ListCollectionsOf({{0x0603, 0x1020}, {0x1234, 0x5678}})),
              (std::vector<std::string>{"hidraw:" + kIsp + ":col01", "hidraw:" + kIsp + ":col02"}));
    EXPECT_TRUE(backend->ListCollectionsOf({}).empty());

    // The application-mode mouse's descriptor is read at its first listing.
    tree.WriteDescriptor(kApp, sim::descriptors::AppMouseDescriptor());
    const auto all = backend->ListCollections();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].path, "hidraw:" + kApp + ":col02");
    EXPECT_EQ(all[1].featureReportLength, 6);
}

TEST(HidrawSysfs, ADescriptorThatCannotBeReadYetIsReadLater) {
    FakeSysfs tree;
    tree.Add(kIsp, 1, sim::descriptors::IspMouseDescriptor());
    tree.RemoveDescriptor(kIsp);  // and no node to ask through the ioctl
    auto backend = CreateHidrawBackend(tree.Sys(), tree.Dev());
    auto list = backend->ListCollections();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "hidraw:" + kIsp + ":col01");
    EXPECT_EQ(list[0].featureReportLength, 0);

    tree.WriteDescriptor(kIsp, sim::descriptors::IspMouseDescriptor());
    list = backend->ListCollections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].featureReportLength, 2050);
}

TEST(HidrawSysfs, OpenTakesOnlyTheNodeOfThatDevice) {
    FakeSysfs tree;
    tree.Add(kIsp, 2, sim::descriptors::IspMouseDescriptor());
    tree.Add(kApp, 5, sim::descriptors::AppMouseDescriptor());
    auto backend = CreateHidrawBackend(tree.Sys(), tree.Dev());
    ASSERT_EQ(backend->ListCollections().size(), 4u);
    // /dev/hidraw2 here is a plain file, not the device's character device.
    EXPECT_EQ(backend->Open("hidraw:" + kIsp + ":col01"), nullptr);

    tree.NodeIsDevNull(2);
    tree.NumberBelongsTo(kIsp, 2);
    auto device = backend->Open("hidraw:" + kIsp + ":col02");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Info().path, "hidraw:" + kIsp + ":col02");
    EXPECT_EQ(device->Info().featureReportLength, 2050);
    EXPECT_EQ(backend->Open("hidraw:" + kIsp + ":col03"), nullptr);
    EXPECT_EQ(backend->Open("hidraw:0003:0603:1020.000B:col01"), nullptr);

    // The device left and its node's number went to another device.
    tree.NumberBelongsTo(kApp, 5);
    EXPECT_EQ(backend->Open("hidraw:" + kIsp + ":col02"), nullptr);
}

}  // namespace
}  // namespace hid::hidraw
