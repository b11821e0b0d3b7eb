// The production programmer's engine on mice served by the real kernel: the
// test thread plays the window (hot-plug events from the backend's monitor
// on the "kernel" source), the workers run the burn sequence through hidraw.
#include "tests/vm/vm_support.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/engine/slot_engine.h"
#include "sim/mouse/app_mouse.h"
#include "sim/mouse/isp_mouse.h"
#include "harness/gang/done_port.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    b[0] = 0xC3;
    return b;
}

class Programmer : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = hid::CreateSystemBackend();
        monitor_ = backend_->CreateMonitor("kernel");
        ASSERT_TRUE(monitor_);
        host_ = vmtest::MakeHost();

        const std::string dir = "/tmp/programmer_" + std::to_string(++folder);
        ::mkdir(dir.c_str(), 0755);
        settings_.firmwarePath = dir + "/fw.hex";
        std::FILE* f = std::fopen((dir + "/fw.bin").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(image_.data(), 1, image_.size(), f);
        std::fclose(f);

        engine_ = std::make_unique<gang::SlotEngine>(backend_, platform::RealClock(), view_, settings_);
        view_.Attach(engine_->Table());
        engine_->SeedSerials(1);
        engine_->CreateSlotWorkers();
    }
    void TearDown() override { engine_.reset(); }

    // Waits for `count` hot-plug events of the kernel and hands them to the
    // engine as the window's hot-plug handler does: all queued ones at once.
    bool Deliver(size_t count) {
        size_t seen = 0;
        return DeliverUntil([&] { return seen >= count; }, &seen);
    }
    // The same until `done` holds after the events so far were handled.
    bool DeliverUntil(const std::function<bool()>& done, size_t* seen = nullptr) {
        return vmtest::WaitUntil([&] {
            const std::vector<hid::HotplugEvent> events = monitor_->TakeEvents();
            if (seen) *seen += events.size();
            engine_->OnDeviceChanges(events);
            return done();
        });
    }
    std::shared_ptr<sim::IspMouse> IspModel(sim::PlugId id) {
        return std::dynamic_pointer_cast<sim::IspMouse>(host_->Bus().Model(id));
    }
    void StartAllAndWait() {
        {
            std::lock_guard<gang::SlotLock> lock(engine_->Table().slotLock);
            engine_->StartAll();
        }
        ASSERT_TRUE(port_.WaitDone(++runs_));
    }

    static inline int folder = 0;
    std::shared_ptr<hid::Backend> backend_;
    std::unique_ptr<hid::HotplugMonitor> monitor_;
    std::unique_ptr<sim::UhidHost> host_;
    harness::DonePort port_;
    gang::Catalogue catalogue_;  // English
    gang::SlotView view_{catalogue_, port_};
    gang::ProductionSettings settings_;
    std::unique_ptr<gang::SlotEngine> engine_;
    Bytes image_ = Pattern(5000);
    int runs_ = 0;
};

Bytes Head(const sim::Exchange& e) {
    return Bytes(e.data.begin(), e.data.begin() + std::min<size_t>(6, e.data.size()));
}

TEST_F(Programmer, OneMouseEndToEnd) {
    const auto id = host_->Plug(std::make_shared<sim::IspMouse>());
    ASSERT_TRUE(Deliver(2));  // one arrival per collection
    ASSERT_EQ(engine_->IspDeviceCount(), 1);
    auto ind = engine_->Table().CopyIndicator(0);
    EXPECT_EQ(ind.topText, "Device1 Arrival");
    EXPECT_EQ(ind.bottomText, "TimesLeft:8");  // read through the data node with report 5
    host_->Bus().ClearRecord(id);

    StartAllAndWait();
    ind = engine_->Table().CopyIndicator(0);
    EXPECT_EQ(ind.topText, "Successful");
    EXPECT_EQ(ind.bottomText, "SN:1H");
    EXPECT_EQ(ind.state, gang::IndicatorPassed);
    EXPECT_EQ(engine_->Counters().successCount, 1);
    auto model = IspModel(id);
    EXPECT_EQ(model->Peek(0, image_.size()), image_);
    EXPECT_EQ(model->Peek(0xFF84, 4), (Bytes{1, 0, 0x00, 0x01}));
    EXPECT_EQ(model->TimesLeft(), 7);

    // The device saw the protocol's reports in order, each as long as its
    // report is declared: the 6-byte command reports that travel in 2050-byte
    // buffers reach it as 6 bytes.
    const auto rec = host_->Bus().Record(id);
    const std::vector<Bytes> expect{
        {5, 0x45, 0x45, 0x45, 0x45, 0x45},
        {5, 0x57, 0, 0, 0x00, 0x18},
        {6, 0x77, 0x00, image_[1], image_[2], image_[3]},
        {6, 0x77, image_[2048], image_[2049], image_[2050], image_[2051]},
        {6, 0x77, image_[4096], image_[4097], image_[4098], image_[4099]},
        {5, 0x57, 0, 0, 0x00, 0x18},
        {6, 0x77, 0xC3, image_[1], image_[2], image_[3]},
        {5, 0x52, 0, 0, 0x00, 0x18},
        {6, 0x72, 0xC3, image_[1], image_[2], image_[3]},
        {6, 0x72, image_[2048], image_[2049], image_[2050], image_[2051]},
        {6, 0x72, image_[4096], image_[4097], image_[4098], image_[4099]},
        {5, 0x52, 0x80, 0xFF, 8, 0},
        {5, 0x72, 0x52, 0x56, 0x31, 0x4B},
        {5, 0x72, 0xFF, 0xFF, 0xFF, 0xFF},
        {5, 0x65, 0xFF, 0, 0, 0},
        {5, 0x57, 0x80, 0xFF, 8, 0},
        {5, 0x77, 0x52, 0x56, 0x31, 0x4B},
        {5, 0x77, 1, 0, 0x00, 0x01},
        {5, 0x55, 0x55, 0x55, 0x55, 0x55},
    };
    ASSERT_EQ(rec.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(Head(rec[i]), expect[i]) << "report " << i;
        EXPECT_EQ(rec[i].data.size(), expect[i][0] == 5 ? 6u : 2050u) << "report " << i;
        EXPECT_TRUE(rec[i].accepted) << "report " << i;
    }
}

// Several at once. Each hot-plug event costs the window a full enumeration
// (a listing and an open of every collection), which under TCG takes tens of
// milliseconds per collection; sixteen mice are run on the simulated bus.
constexpr int kMice = 4;

TEST_F(Programmer, SeveralMiceFromApplicationModeAtOnce) {
    std::vector<sim::PlugId> apps;
    std::mutex mutex;
    std::map<sim::PlugId, sim::PlugId> ispOf;
    for (int i = 0; i < kMice; ++i) {
        auto app = std::make_shared<sim::AppMouse>(
            sim::AppMouseOptions{}, [&](sim::PlugId appId, sim::PlugId isp, std::shared_ptr<sim::IspMouse>) {
                std::lock_guard<std::mutex> lock(mutex);
                ispOf[appId] = isp;
            });
        apps.push_back(host_->Plug(app));
    }
    // Their arrivals: each enumeration sends the enter-ISP request to every
    // application-mode mouse present, and each comes back in ISP mode (a
    // removal and two arrivals) and is bound.
    const auto t0 = std::chrono::steady_clock::now();
    size_t events = 0;
    ASSERT_TRUE(DeliverUntil([&] { return engine_->IspDeviceCount() == kMice; }, &events));
    const auto t1 = std::chrono::steady_clock::now();
    for (auto id : apps) {
        auto app = std::dynamic_pointer_cast<sim::AppMouse>(host_->Bus().Model(id));
        EXPECT_GE(app->EnterIspCount(), 1);
    }
    ASSERT_EQ(engine_->IspDeviceCount(), kMice);
    EXPECT_TRUE(vmtest::CollectionsOf(*backend_, 0x0603, 0xA014).empty());

    StartAllAndWait();
    const auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("[ note     ] %zu hot-plug events handled in %ld ms; %d runs in %ld ms\n", events, ms(t1 - t0), kMice,
                ms(t2 - t1));
    std::set<int> serials;
    for (int i = 0; i < gang::kSlotCount; ++i) {
        if (i >= kMice) {
            EXPECT_EQ(engine_->Table().CopyIndicator(i).state, gang::IndicatorNoDevice) << "slot " << i;
            continue;
        }
        const auto ind = engine_->Table().CopyIndicator(i);
        EXPECT_EQ(ind.topText, "Successful") << "slot " << i;
        EXPECT_EQ(ind.state, gang::IndicatorPassed) << "slot " << i;
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(ispOf.size(), static_cast<size_t>(kMice));
    for (auto& [app, isp] : ispOf) {
        auto model = IspModel(isp);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->Peek(0, image_.size()), image_);
        const auto sn = model->Peek(0xFF86, 2);
        serials.insert(sn[0] << 8 | sn[1]);
    }
    EXPECT_EQ(serials.size(), static_cast<size_t>(kMice));
    EXPECT_EQ(engine_->Counters().successCount, kMice);
}

TEST_F(Programmer, RemovalDuringARunFailsItWithItsText) {
    const auto id = host_->Plug(std::make_shared<sim::IspMouse>());
    ASSERT_TRUE(Deliver(2));
    ASSERT_EQ(engine_->IspDeviceCount(), 1);
    // Pulled out when the first image block goes out.
    host_->Bus().SetFault(id, [](const sim::FaultContext& c) {
        return c.op == sim::Exchange::Op::Set && c.data[0] == 6 ? sim::FaultAction::Unplug : sim::FaultAction::Pass;
    });
    StartAllAndWait();
    auto ind = engine_->Table().CopyIndicator(0);
    EXPECT_EQ(ind.topText, "Send data fail");
    EXPECT_EQ(ind.state, gang::IndicatorFailed);
    EXPECT_EQ(engine_->Counters().failCount, 1);
    // Every call after the unplug failed in the kernel; the device saw none.
    const auto rec = host_->Bus().Record(id);
    ASSERT_FALSE(rec.empty());
    EXPECT_FALSE(rec.back().accepted);
    EXPECT_EQ(rec.back().data[0], 6);

    // The removal reaches the window and frees the slot.
    ASSERT_TRUE(Deliver(2));
    EXPECT_EQ(engine_->Table().CopyIndicator(0).topText, "No device");
    std::lock_guard<gang::SlotLock> lock(engine_->Table().slotLock);
    EXPECT_EQ(engine_->Table().slotBound[0], 0);
}

}  // namespace
