// The updater's whole transfer on a touchpad served by the real kernel:
// FindDevice through the system backend, BurnFirmware with no pause after
// the data reports.
#include "tests/vm/vm_support.h"

#include "sim/touchpad/touchpad_model.h"
#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/hidfind.h"
#include "touchpad_updater/page_program.h"
#include "touchpad_updater/quillet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr uint16_t kVid = 0x1234, kPid = 0x00AB;

struct Progress : quillet::IspNotifyTarget {
    std::mutex mutex;
    std::vector<intptr_t> values;
    void PostIspNotify(unsigned wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (wParam == quillet::ISP_PROGRESS) values.push_back(lParam);
    }
};

class Touchpad : public ::testing::Test {
protected:
    void SetUp() override {
        backend = hid::CreateSystemBackend();
        host = vmtest::makeHost();
        model = std::make_shared<sim::TouchpadModel>(kVid, kPid);
        id = host->plug(model);
        ASSERT_EQ(vmtest::waitForCollections(*backend, kVid, kPid, 3).size(), 3u);

        image.resize(quillet::kImageSize);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 1024) & 0xFF);
        imagePath = "/tmp/touchpad.dump";
        std::FILE* f = std::fopen(imagePath.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);

        auto& ctx = updater.context;
        ctx.vid = kVid;
        ctx.pid = kPid;
        ctx.reportDelayMs = 0;
        ctx.retryCnt = 2;
        ctx.dumpFilePath = imagePath;
        updater.debugLog.SetEnabled(true);
        updater.debugLog.SetSink([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(text);
        });
    }
    bool logged(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(logMutex);
        for (auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string logText() {
        std::lock_guard<std::mutex> lock(logMutex);
        std::string all;
        for (auto& l : log)
            if (l.rfind("Page ", 0) != 0) all += l + (l.empty() || l.back() != '\n' ? "\n" : "");
        return all;
    }

    std::shared_ptr<hid::Backend> backend;
    const quillet::PauseClock clock = quillet::RealPauseClock();
    std::unique_ptr<sim::UhidHost> host;
    std::shared_ptr<sim::TouchpadModel> model;
    sim::PlugId id = 0;
    std::vector<uint8_t> image;
    std::string imagePath;
    std::mutex logMutex;
    std::vector<std::string> log;
    quillet::Quillet updater;  // last: its log's sink writes the two above
};

TEST_F(Touchpad, WholeTransferWritesEveryPage) {
    ASSERT_TRUE(quillet::FindDevice(updater, *backend)) << logText();
    std::shared_ptr<hid::Device> hDevice, hData;
    updater.context.GetHandles(hDevice, hData);
    auto listed = vmtest::collectionsOf(*backend, kVid, kPid);
    EXPECT_EQ(hDevice->info().path, listed[1].path);
    EXPECT_EQ(hData->info().path, listed[2].path);

    Progress progress;
    EXPECT_TRUE(quillet::BurnFirmware(updater, hDevice.get(), hData.get(), imagePath, &progress, clock).passed())
        << logText();
    EXPECT_EQ(model->flash(), image);
    EXPECT_EQ(model->initCount(), 1);
    EXPECT_EQ(model->endCount(), 1);
    std::vector<intptr_t> want{5};
    for (int p = 1; p <= 16; ++p) want.push_back(5 + 5 * p);
    want.push_back(100);
    EXPECT_EQ(progress.values, want);
    EXPECT_FALSE(logged("Retry"));

    // Every report reached the model exactly as sent: 16 pages of a start
    // burn command, 147 data reports, a checksum command and its reply.
    auto rec = host->bus().record(id);
    ASSERT_EQ(rec.size(), 2u + 16u * (1 + 147 + 2) + 2u);
    EXPECT_EQ(rec[0].data, (std::vector<uint8_t>{0x30, 0x91, 0x03, 0, 0, 0, 0, 0}));
    const auto& last = rec[3 + 146];  // page 0's last data report
    EXPECT_EQ(last.data, (std::vector<uint8_t>{0x31, image[1022], image[1023], image[1017], image[1018], image[1019],
                                               image[1020], image[1021]}));
}

TEST_F(Touchpad, RemovalDuringTheTransferFailsTheHidCallsAndTheRun) {
    ASSERT_TRUE(quillet::FindDevice(updater, *backend));
    std::shared_ptr<hid::Device> hDevice, hData;
    updater.context.GetHandles(hDevice, hData);
    // Pulled out at the 400th report (page 2's data).
    host->bus().setFault(id, [](const sim::FaultContext& c) {
        return c.index == 400 ? sim::FaultAction::Unplug : sim::FaultAction::Pass;
    });
    Progress progress;
    EXPECT_FALSE(quillet::BurnFirmware(updater, hDevice.get(), hData.get(), imagePath, &progress, clock).passed());
    ASSERT_TRUE(vmtest::waitUntil([&] { return vmtest::collectionsOf(*backend, kVid, kPid).empty(); }));
    EXPECT_TRUE(logged("Write block ")) << logText();
    EXPECT_TRUE(logged("Retry")) << logText();
    // The second attempt meets a device that is gone.
    EXPECT_TRUE(logged("Send init burn cmd failed. err=0x")) << logText();
    EXPECT_FALSE(logged("Send init burn cmd failed. err=0x0")) << logText();
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
    uint8_t report[8] = {0x30, 0x91, 0x03};
    EXPECT_FALSE(hDevice->setFeature(report, sizeof report));
    EXPECT_FALSE(hDevice->getFeature(report, sizeof report));
}

}  // namespace
