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

// Drops notifications other than ISP_PROGRESS, so values can be compared as one exact sequence.
// The tests read values without the lock, once BurnFirmware has returned.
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
        backend_ = hid::CreateSystemBackend();
        host_ = vmtest::MakeHost();
        model_ = std::make_shared<sim::TouchpadModel>(kVid, kPid);
        id_ = host_->Plug(model_);
        // Nodes appear some time after Plug, and FindDevice run too early could miss a collection.
        // A time-out gives an empty list, which fails here as 0 against 3.
        ASSERT_EQ(vmtest::WaitForCollections(*backend_, kVid, kPid, 3).size(), 3u);

        image_.resize(quillet::kImageSize);
        // i * 7 alone repeats every 256 bytes and would make all 1024-byte pages alike. Adding i /
        // 1024 sets them apart: page 0 starts with 0, page 1 with 1, so a page burned to the wrong
        // place shows in the flash comparison.
        for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<uint8_t>((i * 7 + i / 1024) & 0xFF);
        imagePath_ = "/tmp/touchpad.dump";
        std::FILE* f = std::fopen(imagePath_.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(image_.data(), 1, image_.size(), f);
        std::fclose(f);

        auto& ctx = updater_.context;
        ctx.vid = kVid;
        ctx.pid = kPid;
        ctx.reportDelayMs = 0;
        ctx.retryCnt = 2;
        ctx.dumpFilePath = imagePath_;
        updater_.debugLog.SetEnabled(true);
        updater_.debugLog.SetSink([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(text);
        });
    }
    // Matches only at the start of an entry; the prefix further inside does not count.
    bool Logged(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (auto& l : log_)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string LogText() {
        std::lock_guard<std::mutex> lock(logMutex_);
        std::string all;
        for (auto& l : log_)
            if (l.rfind("Page ", 0) != 0) all += l + (l.empty() || l.back() != '\n' ? "\n" : "");
        return all;
    }

    std::shared_ptr<hid::Backend> backend_;
    const quillet::PauseClock clock_ = quillet::RealPauseClock();
    std::unique_ptr<sim::UhidHost> host_;
    std::shared_ptr<sim::TouchpadModel> model_;
    sim::PlugId id_ = 0;
    std::vector<uint8_t> image_;
    std::string imagePath_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    quillet::Quillet updater_;  // last: its log's sink writes the two above
};

TEST_F(Touchpad, WholeTransferWritesEveryPage) {
    ASSERT_TRUE(quillet::FindDevice(updater_, *backend_)) << LogText();
    std::shared_ptr<hid::Device> hDevice, hData;
    updater_.context.GetHandles(hDevice, hData);
    auto listed = vmtest::CollectionsOf(*backend_, kVid, kPid);
    EXPECT_EQ(hDevice->Info().path, listed[1].path);
    EXPECT_EQ(hData->Info().path, listed[2].path);

    Progress progress;
    EXPECT_TRUE(quillet::BurnFirmware(updater_, hDevice.get(), hData.get(), imagePath_, &progress, clock_).Passed())
        << LogText();
    EXPECT_EQ(model_->Flash(), image_);
    EXPECT_EQ(model_->InitCount(), 1);
    EXPECT_EQ(model_->EndCount(), 1);
    // A 5 before the pages, then 10 for page 1 up to 85 for page 16, and a closing 100: 18 values.
    std::vector<intptr_t> want{5};
    for (int p = 1; p <= 16; ++p) want.push_back(5 + 5 * p);
    want.push_back(100);
    EXPECT_EQ(progress.values, want);
    EXPECT_FALSE(Logged("Retry"));

    // Every report reached the model exactly as sent: 16 pages of a start
    // burn command, 147 data reports, a checksum command and its reply.
    auto rec = host_->Bus().Record(id_);
    ASSERT_EQ(rec.size(), 2u + 16u * (1 + 147 + 2) + 2u);
    EXPECT_EQ(rec[0].data, (std::vector<uint8_t>{0x30, 0x91, 0x03, 0, 0, 0, 0, 0}));
    // Record 2 is page 0's start command, so its data reports are records 3 to 149. Each carries 7
    // bytes, and the first 146 cover offsets 0 to 1021. The last has only 1022 and 1023 left; its
    // other five positions repeat 1017 to 1021, which stood at the same positions in the report
    // before.
    const auto& last = rec[3 + 146];  // page 0's last data report
    EXPECT_EQ(last.data, (std::vector<uint8_t>{0x31, image_[1022], image_[1023], image_[1017], image_[1018],
                                               image_[1019], image_[1020], image_[1021]}));
}

TEST_F(Touchpad, RemovalDuringTheTransferFailsTheHidCallsAndTheRun) {
    ASSERT_TRUE(quillet::FindDevice(updater_, *backend_));
    std::shared_ptr<hid::Device> hDevice, hData;
    updater_.context.GetHandles(hDevice, hData);
    // Pulled out at the 400th report (page 2's data).
    host_->Bus().SetFault(id_, [](const sim::FaultContext& c) {
        // Page p starts at record 2 + 150 * p, so page 2's data reports are records 303 to 449 and
        // 400 falls well inside them.
        return c.index == 400 ? sim::FaultAction::Unplug : sim::FaultAction::Pass;
    });
    Progress progress;
    EXPECT_FALSE(quillet::BurnFirmware(updater_, hDevice.get(), hData.get(), imagePath_, &progress, clock_).Passed());
    ASSERT_TRUE(vmtest::WaitUntil([&] { return vmtest::CollectionsOf(*backend_, kVid, kPid).empty(); }));
    EXPECT_TRUE(Logged("Write block ")) << LogText();
    EXPECT_TRUE(Logged("Retry")) << LogText();
    // The second attempt meets a device that is gone.
    EXPECT_TRUE(Logged("Send init burn cmd failed. err=0x")) << LogText();
    // The check above takes any hex code; this one rejects a code starting with 0, so together
    // they demand a real error rather than 0.
    EXPECT_FALSE(Logged("Send init burn cmd failed. err=0x0")) << LogText();
    ASSERT_FALSE(progress.values.empty());
    // Progress ends at 100 on a failed run too, so it says nothing about success.
    EXPECT_EQ(progress.values.back(), 100);
    uint8_t report[8] = {0x30, 0x91, 0x03};
    // The shared pointer keeps the device object alive after the unplug, so the old handle can
    // still be called and must report failure.
    EXPECT_FALSE(hDevice->SetFeature(report, sizeof report));
    EXPECT_FALSE(hDevice->GetFeature(report, sizeof report));
}

}  // namespace
