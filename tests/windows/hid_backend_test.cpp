// The Windows HID backend against the system's own HID stack. Under Wine the
// only HID collections are Wine's virtual devices (vendor 0x845E), so these
// tests never assume a particular device: they check what the backend says
// against what the system says, and the failure paths.
#include "platform/win/utf16.h"
#include "platform/hid/windows/windows_backend.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using hid::CollectionInfo;
using hid::HotplugEvent;

constexpr char kIspDataPath[] =
    "\\\\?\\HID#VID_0603&PID_1020&Col02#7&2f0a1b3c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(WindowsHidHelpers, ParsesVendorAndProductFromPaths) {
    struct Case {
        const char* path;
        bool ok;
        uint16_t vid, pid;
    };
    const Case cases[] = {
        {kIspDataPath, true, 0x0603, 0x1020},
        {"\\\\?\\hid#vid_1234&pid_00ab&mi_01#8&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, 0x1234, 0x00AB},
        {"\\\\?\\HID#VID_845E&PID_0001#1&2&0&0000", true, 0x845E, 0x0001},
        {"\\\\?\\HID#VID_06G3&PID_1020#x", false, 0, 0},
        {"\\\\?\\HID#VID_0603#x", false, 0, 0},
        {"\\\\?\\HID#VID_060", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t vid = 0xEEEE, pid = 0xEEEE;
        EXPECT_EQ(hid::win::ParseVidPid(c.path, vid, pid), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(vid, c.vid) << c.path;
            EXPECT_EQ(pid, c.pid) << c.path;
        } else {
            EXPECT_EQ(vid, 0xEEEE) << c.path;  // untouched on failure
        }
    }
}

TEST(WindowsHidHelpers, InterfacePathsAreMatchedByTheIdsTheySpell) {
    using hid::win::PathMatch;
    const std::vector<hid::DeviceIds> ours = {{0x0603, 0x1020}, {0x0603, 0xA014}};
    struct Case {
        const char* path;
        PathMatch match;
    };
    const Case cases[] = {
        {kIspDataPath, PathMatch::Yes},
        {"\\\\?\\HID#VID_0603&PID_1020&Col01#7&2f0a1b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", PathMatch::Yes},
        // Application mode, a composite device's interface, lower case.
        {"\\\\?\\hid#vid_0603&pid_a014&mi_01&col02#8&39ac21f&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         PathMatch::Yes},
        // The same vendor, another product; another vendor, the same product.
        {"\\\\?\\HID#VID_0603&PID_1021#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", PathMatch::No},
        {"\\\\?\\HID#VID_0604&PID_1020#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", PathMatch::No},
        {"\\\\?\\HID#VID_046D&PID_C52B&MI_00#8&2b7a0f5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", PathMatch::No},
        // Bluetooth and other enumerators spell their ids otherwise: ask the device.
        {"\\\\?\\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&0002046d_PID&b342&Col01#9&15f2d3a&0&0000#"
         "{4d1e55b2-f16f-11cf-88cb-001111000030}",
         PathMatch::Unknown},
        {"\\\\?\\HID#ELAN0001&Col02#5&3a1b2c3d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}", PathMatch::Unknown},
        {"", PathMatch::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(hid::win::MatchPathIds(c.path, ours), c.match) << c.path;
    EXPECT_EQ(hid::win::MatchPathIds(kIspDataPath, {}), PathMatch::No);
}

TEST(WindowsHidHelpers, FeatureBuffersTakeTheCollectionsLength) {
    const uint8_t six[6] = {5, 'R', 0x10, 0x20, 0x04, 0x00};
    std::vector<uint8_t> padded = hid::win::FitFeatureBuffer(six, 6, 2050);
    ASSERT_EQ(padded.size(), 2050u);
    EXPECT_TRUE(std::equal(six, six + 6, padded.begin()));
    EXPECT_TRUE(std::all_of(padded.begin() + 6, padded.end(), [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> big(2050, 0xAA);
    big[0] = 5;
    std::vector<uint8_t> cut = hid::win::FitFeatureBuffer(big.data(), big.size(), 6);
    EXPECT_EQ(cut, std::vector<uint8_t>({5, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));

    // A collection without feature reports: the caller's length goes through.
    EXPECT_EQ(hid::win::FitFeatureBuffer(six, 6, 0), std::vector<uint8_t>(six, six + 6));
}

TEST(WindowsHidBackend, ListingAgreesWithWhatEachCollectionSays) {
    auto backend = hid::CreateSystemBackend();
    ASSERT_NE(backend, nullptr);
    const std::vector<CollectionInfo> list = backend->ListCollections();
    for (const CollectionInfo& info : list) {
        SCOPED_TRACE(info.path);
        ASSERT_FALSE(info.path.empty());
        // The ids the path spells are the ids the device reports.
        uint16_t vid = 0, pid = 0;
        if (hid::win::ParseVidPid(info.path, vid, pid)) {
            EXPECT_EQ(info.vendorId, vid);
            EXPECT_EQ(info.productId, pid);
        }
        // Opening by the listed path gives the same identity and capabilities.
        auto device = backend->Open(info.path);
        if (!device) continue;  // the system may hold it exclusively
        EXPECT_EQ(device->Info().path, info.path);
        EXPECT_EQ(device->Info().vendorId, info.vendorId);
        EXPECT_EQ(device->Info().productId, info.productId);
        EXPECT_EQ(device->Info().usagePage, info.usagePage);
        EXPECT_EQ(device->Info().usage, info.usage);
        EXPECT_EQ(device->Info().inputReportLength, info.inputReportLength);
        EXPECT_EQ(device->Info().featureReportLength, info.featureReportLength);
        EXPECT_NE(device->HandleValue(), 0u);
        // Several handles on one collection at once.
        auto second = backend->Open(info.path);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second->HandleValue(), device->HandleValue());
    }
    // Listing twice gives the same order.
    const std::vector<CollectionInfo> again = backend->ListCollections();
    ASSERT_EQ(again.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(again[i].path, list[i].path);
}

TEST(WindowsHidBackend, ListingOfSomeDevicesIsTheFullListingFiltered) {
    auto backend = hid::CreateSystemBackend();
    const std::vector<CollectionInfo> all = backend->ListCollections();
    // The ids of the first listed device, and ids no device has.
    std::vector<hid::DeviceIds> wanted = {{0x0603, 0x1020}};
    if (!all.empty()) wanted.push_back({all[0].vendorId, all[0].productId});
    std::vector<std::string> expected;
    for (const CollectionInfo& c : all)
        for (const auto& w : wanted)
            if (c.vendorId == w.vendorId && c.productId == w.productId) expected.push_back(c.path);
    std::vector<std::string> got;
    for (const CollectionInfo& c : backend->ListCollectionsOf(wanted)) got.push_back(c.path);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(backend->ListCollectionsOf({}).empty());
}

TEST(WindowsHidBackend, ListsNoneOfOurDevicesWhereNoneIsPlugged) {
    // Guards the pitfall that other HID devices (Wine's own, vendor 0x845E)
    // must be told apart by vendor and product, never taken for ours.
    for (const CollectionInfo& info : hid::CreateSystemBackend()->ListCollections()) {
        EXPECT_FALSE(info.vendorId == 0x0603 && (info.productId == 0x1020 || info.productId == 0xA014)) << info.path;
    }
}

TEST(WindowsHidBackend, OpenFailsWithTheSystemErrorCode) {
    auto backend = hid::CreateSystemBackend();
    // A regular file opens but is no HID collection: the query fails and the
    // handle is closed again (the file can then be deleted).
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
    ASSERT_NE(GetTempFileNameW(dir, L"hid", 0, file), 0u);
    const std::string filePath = platform::win::WideToUtf8(file);

    const std::string paths[] = {"", kIspDataPath, "Z:\\no\\such\\folder\\device", filePath};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        errno = 0;
        SetLastError(0);
        EXPECT_EQ(backend->Open(path), nullptr);
        EXPECT_NE(GetLastError(), 0u);
        EXPECT_EQ(static_cast<DWORD>(errno), GetLastError());
    }
    EXPECT_TRUE(DeleteFileW(file));
}

TEST(WindowsHidBackend, FeatureCallsOnWineDevicesFailCleanlyOrAnswer) {
    // Whatever the system's devices do with a report they may not know, a
    // call returns and never writes beyond the caller's buffer.
    auto backend = hid::CreateSystemBackend();
    for (const CollectionInfo& info : backend->ListCollections()) {
        auto device = backend->Open(info.path);
        if (!device) continue;
        uint8_t buffer[4] = {0, 0, 0, 0};
        uint8_t guard[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        std::vector<uint8_t> span(sizeof buffer + sizeof guard);
        std::memcpy(span.data() + sizeof buffer, guard, sizeof guard);
        device->GetFeature(span.data(), sizeof buffer);
        EXPECT_EQ(std::memcmp(span.data() + sizeof buffer, guard, sizeof guard), 0) << info.path;
        EXPECT_FALSE(device->SetFeature(buffer, 0));
        EXPECT_FALSE(device->GetFeature(buffer, 0));
    }
}

// Sends a synthetic notification to the monitor's window, as Windows would.
LRESULT SendDeviceChange(HWND hwnd, WPARAM what, const std::wstring& name, DWORD deviceType) {
    std::vector<uint8_t> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                (name.size() + 1) * sizeof(wchar_t));
    auto* iface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    iface->dbcc_size = static_cast<DWORD>(record.size());
    iface->dbcc_devicetype = deviceType;
    std::memcpy(iface->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SendMessageW(hwnd, WM_DEVICECHANGE, what, reinterpret_cast<LPARAM>(record.data()));
}

TEST(WindowsHidMonitor, QueuesArrivalsAndRemovalsAndWakesTheOwner) {
    auto monitor = hid::CreateSystemBackend()->CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    std::atomic<int> wakeups{0};
    monitor->SetWakeup([&] { ++wakeups; });
    EXPECT_EQ(monitor->PollFd(), -1);

    HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, hid::win::kMonitorWindowClass, nullptr);
    ASSERT_NE(hwnd, nullptr);
    const std::wstring data = platform::win::Utf8ToWide(kIspDataPath);
    const std::wstring lower = L"\\\\?\\hid#vid_1234&pid_00ab&col01#1&2&0&0000#{x}";
    SendDeviceChange(hwnd, DBT_DEVICEARRIVAL, data, DBT_DEVTYP_DEVICEINTERFACE);
    SendDeviceChange(hwnd, DBT_DEVICEQUERYREMOVE, data, DBT_DEVTYP_DEVICEINTERFACE);  // not ours
    SendDeviceChange(hwnd, DBT_DEVICEARRIVAL, L"COM3", DBT_DEVTYP_PORT);              // not an interface
    SendDeviceChange(hwnd, DBT_DEVICEREMOVECOMPLETE, lower, DBT_DEVTYP_DEVICEINTERFACE);
    SendDeviceChange(hwnd, DBT_DEVICEARRIVAL, L"\\\\?\\hid#no_ids", DBT_DEVTYP_DEVICEINTERFACE);

    const std::vector<HotplugEvent> events = monitor->TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(wakeups.load(), 3);
    EXPECT_EQ(events[0].kind, HotplugEvent::Kind::Arrival);
    EXPECT_EQ(events[0].path, kIspDataPath);
    EXPECT_EQ(events[0].vendorId, 0x0603);
    EXPECT_EQ(events[0].productId, 0x1020);
    EXPECT_EQ(events[1].kind, HotplugEvent::Kind::Removal);
    EXPECT_EQ(events[1].vendorId, 0x1234);
    EXPECT_EQ(events[1].productId, 0x00AB);
    EXPECT_EQ(events[2].path, "\\\\?\\hid#no_ids");
    EXPECT_EQ(events[2].vendorId, 0);
    EXPECT_TRUE(monitor->TakeEvents().empty());
}

TEST(WindowsHidMonitor, SeveralMonitorsStartAndStop) {
    auto backend = hid::CreateSystemBackend();
    for (int round = 0; round < 3; ++round) {
        auto a = backend->CreateMonitor();
        auto b = backend->CreateMonitor("kernel");  // the source is ignored here
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
}

}  // namespace
