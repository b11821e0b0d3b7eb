// A device served through uhid shows up as a hidraw node, is listed by the
// real backend with the descriptor's numbers, and answers feature reports.
#include "tests/vm/vm_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

// One vendor collection with feature report 7 of 8 bytes (9 with the id).
// A get returns the last set, with every data byte plus one.
class EchoModel : public sim::DeviceModel {
public:
    uint16_t VendorId() const override { return 0x1D50; }
    uint16_t ProductId() const override { return 0x6001; }
    std::vector<sim::SimCollection> Collections() const override { return {{0xFF00, 0x01, 0, 0, 9}}; }
    std::vector<uint8_t> ReportDescriptor() const override {
        return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x07, 0x09, 0x01, 0x15,
                0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0xB1, 0x02, 0xC0};
    }
    bool OnSetFeature(int, const uint8_t* data, size_t len) override {
        std::lock_guard<std::mutex> lock(mutex_);
        last_.assign(data, data + len);
        return data[0] == 7;
    }
    bool OnGetFeature(int, uint8_t* data, size_t len) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data[0] != 7 || last_.size() != len) return false;
        for (size_t i = 1; i < len; ++i) data[i] = static_cast<uint8_t>(last_[i] + 1);
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> last_;
};

TEST(UhidBasic, DeviceAppearsAsHidrawAndRoundTripsFeatureReports) {
    auto backend = hid::CreateSystemBackend();
    ASSERT_TRUE(backend);
    auto host = vmtest::MakeHost();
    auto model = std::make_shared<EchoModel>();
    const auto id = host->Plug(model);
    host->Sync();
    ASSERT_TRUE(host->IsCreated(id)) << (host->Errors().empty() ? "" : host->Errors().front());

    auto found = vmtest::WaitForCollections(*backend, 0x1D50, 0x6001, 1);
    ASSERT_EQ(found.size(), 1u);
    const auto& c = found[0];
    EXPECT_EQ(c.usagePage, 0xFF00);
    EXPECT_EQ(c.usage, 0x01);
    EXPECT_EQ(c.featureReportLength, 9);
    EXPECT_EQ(c.inputReportLength, 0);
    EXPECT_EQ(c.outputReportLength, 0);
    const std::string sys = vmtest::SysNameOf(c.path);
    EXPECT_EQ(sys.rfind("0003:1D50:6001.", 0), 0u) << c.path;
    EXPECT_EQ(c.path, "hidraw:" + sys + ":col01");
    // The node exists under /dev without udevd (devtmpfs).
    bool node = false;
    for (auto& e : std::filesystem::directory_iterator("/sys/bus/hid/devices/" + sys + "/hidraw"))
        node = node || std::filesystem::exists("/dev/" + e.path().filename().string());
    EXPECT_TRUE(node);

    auto dev = backend->Open(c.path);
    ASSERT_TRUE(dev);
    const uint8_t out[9] = {7, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(dev->SetFeature(out, sizeof out));
    uint8_t in[9] = {7};
    ASSERT_TRUE(dev->GetFeature(in, sizeof in));
    const uint8_t want[9] = {7, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(0, std::memcmp(in, want, sizeof want));

    // The model saw both reports exactly, through the bus record.
    auto rec = host->Bus().Record(id);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].data, std::vector<uint8_t>(out, out + 9));
    EXPECT_EQ(rec[1].data, std::vector<uint8_t>(want, want + 9));

    host->Unplug(id);
    host->Sync();
    EXPECT_TRUE(vmtest::WaitUntil([&] { return vmtest::CollectionsOf(*backend, 0x1D50, 0x6001).empty(); }));
    EXPECT_FALSE(dev->SetFeature(out, sizeof out));
}

}  // namespace
