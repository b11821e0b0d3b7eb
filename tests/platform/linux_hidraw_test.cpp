// The Linux backend's pure parts; the ioctls and udev need a kernel with a
// hidraw device and are exercised in the VM tests.
#include "sim/descriptors/known_descriptors.h"
#include "platform/hid/linux/fd_watcher.h"
#include "platform/hid/linux/hidraw_backend.h"
#include "platform/hid/linux/hidraw_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace hid::hidraw {
namespace {

TEST(HidrawNamesTest, ParsesKernelHidDeviceNames) {
    auto n = ParseHidSysName("0003:0603:1020.0007");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->bus, 0x0003);
    EXPECT_EQ(n->vendorId, 0x0603);
    EXPECT_EQ(n->productId, 0x1020);
    EXPECT_EQ(n->instance, 7u);

    auto big = ParseHidSysName("0005:046D:B01A.1000A");  // instance past four digits
    ASSERT_TRUE(big);
    EXPECT_EQ(big->vendorId, 0x046D);
    EXPECT_EQ(big->instance, 0x1000Au);

    for (const char* bad :
         {"", "hidraw3", "0003:0603:1020", "0003:0603:1020.", "0003:0603:1020.007", "0003:603:01020.0007",
          "0003-0603-1020.0007", "0003:0603:102G.0007", "0003:0603:1020.00000000A"})
        EXPECT_FALSE(ParseHidSysName(bad)) << bad;
}

TEST(HidrawNamesTest, FindsTheHidDeviceInANodePath) {
    EXPECT_EQ(HidSysNameFromDevPath("/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/"
                                    "0003:0603:1020.0007/hidraw/hidraw3"),
              "0003:0603:1020.0007");
    EXPECT_EQ(HidSysNameFromDevPath("/devices/virtual/misc/uhid/0003:0603:A014.0001/hidraw/hidraw0"),
              "0003:0603:A014.0001");
    EXPECT_EQ(HidSysNameFromDevPath("/devices/virtual/misc/hidraw0"), "");
    EXPECT_EQ(HidSysNameFromDevPath(""), "");
}

TEST(HidrawNamesTest, PathsRoundTripAndRejectForeignSpellings) {
    EXPECT_EQ(CollectionPath("0003:0603:1020.0007", 1), "hidraw:0003:0603:1020.0007:col01");
    EXPECT_EQ(CollectionPath("0003:0603:1020.0007", 12), "hidraw:0003:0603:1020.0007:col12");
    EXPECT_EQ(CollectionPath("0003:0603:1020.0007", 100), "hidraw:0003:0603:1020.0007:col100");

    for (int index : {1, 2, 9, 10, 99, 100}) {
        auto a = ParseCollectionPath(CollectionPath("0003:0603:1020.001F", index));
        ASSERT_TRUE(a) << index;
        EXPECT_EQ(a->sysName, "0003:0603:1020.001F");
        EXPECT_EQ(a->index, index);
    }
    for (const char* bad :
         {"", "/dev/hidraw3", "hidraw:0003:0603:1020.0007", "hidraw:0003:0603:1020.0007:col",
          "hidraw:0003:0603:1020.0007:col1", "hidraw:0003:0603:1020.0007:col00", "hidraw:0003:0603:1020.0007:col001",
          "hidraw:0003:0603:1020.0007:colx1", "hidraw:nonsense:col01", "HIDRAW:0003:0603:1020.0007:col01",
          "\\\\?\\hid#vid_0603&pid_1020&col01"})
        EXPECT_FALSE(ParseCollectionPath(bad)) << bad;
}

TEST(HidrawNamesTest, ListingOrderIsPlugOrder) {
    std::vector<std::string> names = {"0003:0603:1020.000A", "0003:046D:C52B.0002", "0003:0603:1020.0009",
                                      "0005:0603:A014.0010", "0003:0001:0001.0003"};
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return SysNameLess(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"0003:046D:C52B.0002", "0003:0001:0001.0003", "0003:0603:1020.0009",
                                               "0003:0603:1020.000A", "0005:0603:A014.0010"}));
}

TEST(HidrawNamesTest, FeatureReportsMoveTheDeclaredLength) {
    auto isp = ParseReportDescriptor(sim::descriptors::IspMouseDescriptor());
    ASSERT_TRUE(isp);
    struct Case {
        uint8_t id;
        size_t callerLength, wire;
    };
    for (const auto& c : std::vector<Case>{
             {5, 6, 6},        // command report as declared
             {5, 2050, 6},     // command report in the data-sized buffer
             {6, 2050, 2050},  // data report as declared
             {6, 6, 2050},     // short buffer on the data report: padded
             {5, 1, 6},
             {7, 33, 33},  // undeclared id: the caller's length
             {0, 4, 4},
         })
        EXPECT_EQ(FeatureWireLength(*isp, c.id, c.callerLength), c.wire)
            << "id " << int(c.id) << " len " << c.callerLength;

    // A device without report ids declares report 0 only.
    auto mouse = ParseReportDescriptor(
        std::vector<uint8_t>{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02, 0xC0});
    ASSERT_TRUE(mouse);
    EXPECT_EQ(FeatureWireLength(*mouse, 0, 64), 4u);
    EXPECT_EQ(FeatureWireLength(*mouse, 5, 64), 64u);
}

// The hot-plug monitor's wakeup thread, on an eventfd standing in for the
// udev socket.
class FdWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }

    void MakeReadable() {
        uint64_t one = 1;
        ASSERT_EQ(::write(fd_, &one, sizeof one), 8);
    }
    void Drain() {
        uint64_t v;
        ASSERT_EQ(::read(fd_, &v, sizeof v), 8);
    }
    std::function<void()> Counter() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++wakeups_;
            cv_.notify_all();
        };
    }
    void WaitFor(int n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return wakeups_ >= n; });
    }

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    int wakeups_ = 0;
};

TEST_F(FdWatcherTest, CallsOncePerReadableStateUntilDrained) {
    FdWatcher watcher(fd_, Counter());
    ASSERT_TRUE(watcher.Running());
    MakeReadable();
    WaitFor(1);
    MakeReadable();  // still the same undrained state: no second call yet
    Drain();
    watcher.Drained();
    MakeReadable();
    WaitFor(2);
    // Drained in name only: the descriptor is still readable, so it calls again.
    watcher.Drained();
    WaitFor(3);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(wakeups_, 3);
}

TEST_F(FdWatcherTest, StopsWhileWaitingForTheOwner) {
    {
        FdWatcher watcher(fd_, Counter());
        MakeReadable();
        WaitFor(1);
    }  // joins although nobody drained
    Drain();
    { FdWatcher idle(fd_, Counter()); }  // joins from poll
    std::lock_guard lock(mutex_);
    EXPECT_EQ(wakeups_, 1);
}

// What a machine without hidraw devices (these) can show of the real backend:
// dead paths do not open, and a monitor comes and goes cleanly.
TEST(HidrawBackendTest, DeadPathsDoNotOpenAndMonitorsStopCleanly) {
    auto backend = CreateSystemBackend();
    ASSERT_TRUE(backend);
    for (const auto& c : backend->ListCollections()) EXPECT_TRUE(ParseCollectionPath(c.path)) << c.path;
    EXPECT_EQ(backend->Open(""), nullptr);
    EXPECT_EQ(backend->Open("/dev/hidraw0"), nullptr);
    EXPECT_EQ(backend->Open("hidraw:0003:0603:1020.FFFFFFFF:col01"), nullptr);
    EXPECT_EQ(backend->CreateMonitor("no-such-source"), nullptr);

    // A sandbox may refuse netlink sockets; then there is nothing to check.
    auto monitor = backend->CreateMonitor("kernel");
    if (!monitor) GTEST_SKIP() << "no netlink socket here";
    EXPECT_GE(monitor->PollFd(), 0);
    std::atomic<int> wakeups{0};
    monitor->SetWakeup([&] { ++wakeups; });
    (void)monitor->TakeEvents();  // never blocks
    monitor.reset();              // joins the wakeup thread
}

}  // namespace
}  // namespace hid::hidraw
