// The real backend lists uhid devices with the numbers of their report
// descriptors: one path per top-level collection, unique per plug-in.
#include "tests/vm/vm_support.h"

#include "sim/descriptors/known_descriptors.h"
#include "sim/mouse/app_mouse.h"
#include "sim/mouse/isp_mouse.h"
#include "sim/touchpad/touchpad_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

namespace {

struct Expected {
    uint16_t usagePage, usage, input, output, feature;
};

void ExpectCollections(const std::vector<hid::CollectionInfo>& got, uint16_t vid, uint16_t pid,
                       const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    const std::string sys = vmtest::SysNameOf(got[0].path);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "0003:%04X:%04X.", vid, pid);
    EXPECT_EQ(sys.rfind(prefix, 0), 0u) << got[0].path;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(got[i].path);
        char col[24];
        std::snprintf(col, sizeof col, "col%02zu", i + 1);
        EXPECT_EQ(got[i].path, "hidraw:" + sys + ":" + col);
        EXPECT_EQ(got[i].vendorId, vid);
        EXPECT_EQ(got[i].productId, pid);
        EXPECT_EQ(got[i].usagePage, want[i].usagePage);
        EXPECT_EQ(got[i].usage, want[i].usage);
        EXPECT_EQ(got[i].inputReportLength, want[i].input);
        EXPECT_EQ(got[i].outputReportLength, want[i].output);
        EXPECT_EQ(got[i].featureReportLength, want[i].feature);
    }
    // The HID device has its hidraw node in /dev (devtmpfs, no udevd).
    bool node = false;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/sys/bus/hid/devices/" + sys + "/hidraw", ec))
        node = node || std::filesystem::exists("/dev/" + e.path().filename().string());
    EXPECT_TRUE(node) << sys;
}

TEST(Listing, MiceAndTouchpadAreListedPerCollectionWithTheirDescriptorsNumbers) {
    auto backend = hid::CreateSystemBackend();
    auto host = vmtest::MakeHost();
    const uint16_t tpVid = 0x1234, tpPid = 0x00AB;
    host->Plug(std::make_shared<sim::IspMouse>());
    host->Plug(std::make_shared<sim::AppMouse>());
    host->Plug(std::make_shared<sim::TouchpadModel>(tpVid, tpPid));
    host->Sync();
    ASSERT_TRUE(host->Errors().empty()) << host->Errors().front();

    auto isp = vmtest::WaitForCollections(*backend, 0x0603, 0x1020, 2);
    auto app = vmtest::WaitForCollections(*backend, 0x0603, 0xA014, 2);
    auto tp = vmtest::WaitForCollections(*backend, tpVid, tpPid, 3);
    // ISP mode: command collection 6 bytes, data collection 2050 bytes.
    ExpectCollections(isp, 0x0603, 0x1020, {{0xFF00, 0x01, 0, 0, 6}, {0xFF00, 0x02, 0, 0, 2050}});
    // Application mode: the mouse, then the vendor collection that takes the
    // enter-ISP request (its length as the known descriptor declares it).
    ExpectCollections(app, 0x0603, 0xA014, {{0x0001, 0x0002, 5, 0, 0}, {0xFF00, 0x01, 0, 0, 6}});
    // Touchpad: mouse, command collection (input 8, feature 8), data
    // collection (feature 8, no input).
    ExpectCollections(tp, tpVid, tpPid, {{0x0001, 0x0002, 4, 0, 0}, {0xFF00, 0x60, 8, 0, 8}, {0xFF00, 0x60, 0, 0, 8}});

    // The listing keeps each device's collections together, in plug-in order
    // of the kernel's instance numbers, and every path is unique.
    auto all = backend->ListCollections();
    std::vector<std::string> order, paths;
    for (auto& c : all) {
        paths.push_back(c.path);
        const std::string sys = vmtest::SysNameOf(c.path);
        if (order.empty() || order.back() != sys) order.push_back(sys);
    }
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size()) << "collections split";
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    auto instance = [](const std::string& sys) { return std::stoul(sys.substr(sys.rfind('.') + 1), nullptr, 16); };
    EXPECT_TRUE(
        std::is_sorted(order.begin(), order.end(), [&](auto& a, auto& b) { return instance(a) < instance(b); }));

    // Each collection opens, also twice at once, and reports its own info.
    for (auto& c : all) {
        auto a = backend->Open(c.path);
        auto b = backend->Open(c.path);
        ASSERT_TRUE(a && b) << c.path;
        EXPECT_EQ(a->Info().path, c.path);
        EXPECT_EQ(a->Info().featureReportLength, c.featureReportLength);
        EXPECT_NE(a->HandleValue(), b->HandleValue());
    }
    EXPECT_FALSE(backend->Open("hidraw:0003:0603:1020.FFFF:col01"));

    // What the window thread pays per hot-plug event (a listing and an open
    // of every collection), for the record; under TCG this is slow.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) backend->ListCollections();
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) backend->Open(all[0].path);
    const auto t2 = std::chrono::steady_clock::now();
    auto us = [](auto d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    std::printf("[ note     ] %zu collections: listing %ld us, open %ld us\n", all.size(), us(t1 - t0) / 10,
                us(t2 - t1) / 10);
}

}  // namespace
