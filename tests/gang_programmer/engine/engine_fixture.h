// A slot engine on a simulated bench, with the window's slot view on a screen
// that records.
#pragma once

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/main_window_ids.h"
#include "gang_programmer/console/slot_view.h"
#include "gang_programmer/engine/slot_engine.h"
#include "platform/paths.h"
#include "sim/mouse/simulated_bench.h"
#include "harness/gang/recording_port.h"
#include "tests/common/process_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

using Bytes = std::vector<uint8_t>;

using harness::RecordingPort;

inline Bytes Pattern(size_t n, uint8_t first = 0xC3) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    if (n) b[0] = first;
    return b;
}

// A folder of its own with the firmware path set and, when wanted, the
// image file beside it.
class TempFirmware {
public:
    TempFirmware() {
        static int n = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("engine_test_" + std::to_string(testsupport::ProcessId()) + "_" + std::to_string(++n));
        std::filesystem::create_directories(dir_);
    }
    ~TempFirmware() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path Dir() const { return dir_; }
    std::string HexPath() const { return (dir_ / "fw.hex").string(); }
    std::string ImagePath() const { return (dir_ / "fw.bin").string(); }
    void WriteImage(const Bytes& bytes) const {
        std::FILE* f = std::fopen(ImagePath().c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void RemoveImage() const { std::filesystem::remove(ImagePath()); }

private:
    std::filesystem::path dir_;
};

// A 4 x 4 grid of indicator rectangles, 100 x 120 each.
inline std::array<gang::SlotRect, gang::kSlotCount> GridRects() {
    std::array<gang::SlotRect, gang::kSlotCount> r;
    for (int i = 0; i < gang::kSlotCount; ++i) {
        const int x = (i % 4) * 110, y = (i / 4) * 130;
        r[i] = {x, y, x + 100, y + 120};
    }
    return r;
}
inline std::pair<int, int> CentreOf(int slot) {
    const auto r = GridRects()[slot];
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Keeps every run record the engine hands over.
class RunRecords : public gang::RunRecorder {
public:
    void RecordRun(const gang::SlotRunRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back(record);
    }
    std::vector<gang::SlotRunRecord> Runs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }

private:
    std::mutex mutex_;
    std::vector<gang::SlotRunRecord> runs_;
};

struct EngineFixture : ::testing::Test {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::NoLatency()};
    RecordingPort port;
    gang::Catalogue catalogue;
    gang::SlotView view{catalogue, port};
    gang::ProductionSettings settings;
    gang::SettingsStore store;
    TempFirmware firmware;
    std::unique_ptr<gang::SlotEngine> engine;
    Bytes image = Pattern(5000);

    void SetUp() override {
        // The write-ahead serial numbers go to a config.ini of the test's own.
        platform::SetExecutablePathForTesting((firmware.Dir() / "RV31K508_MP_Tool").string());
        settings.firmwarePath = firmware.HexPath();
        firmware.WriteImage(image);
        Rebuild();
    }
    // A new engine with its workers started, its serial numbers from 1. They
    // go to config.ini as the window's do, unless the options say otherwise.
    void Rebuild(gang::EngineOptions options = {}) {
        engine.reset();
        if (!options.serialStore) options.serialStore = [this](int32_t v) { return store.StoreSerialNumber(v); };
        engine = std::make_unique<gang::SlotEngine>(bench.Bus(), clock, view, settings, std::move(options));
        view.Attach(engine->Table());
        port.table = &engine->Table();
        view.SetSlotRects(GridRects());
        engine->SeedSerials(1);
        engine->CreateSlotWorkers();
    }
    void TearDown() override {
        clock->SetSleepHook({});
        engine.reset();
        platform::SetExecutablePathForTesting("");
    }

    gang::SlotIndicator Indicator(int slot) { return engine->Table().CopyIndicator(slot); }
    // A double-click at a point, as the window handles it.
    void DoubleClickAt(int x, int y) {
        if (const int slot = view.SlotAt(x, y); slot >= 0) engine->StartOrStop(slot);
    }
    void DoubleClick(int slot) { DoubleClickAt(CentreOf(slot).first, CentreOf(slot).second); }
    int32_t RunState(int slot) {
        std::lock_guard<gang::SlotLock> lock(engine->Table().slotLock);
        return engine->Table().slotRunState[slot];
    }
    // Plugs n ISP-mode mice and handles their arrival as the window does.
    std::vector<sim::PlugId> PlugAndBind(int n, int timesLeft = 8) {
        auto ids = bench.PlugMany(n, false, timesLeft);
        engine->OnDeviceChange(gang::SlotEngine::DeviceChange::Arrival);
        return ids;
    }
    // Starts every ready slot and waits for the done message. The lock is
    // held across the starts so that, in virtual time, no run can end
    // before the last slot was started.
    void RunAll() {
        const size_t before = port.Done().size();
        {
            std::lock_guard<gang::SlotLock> lock(engine->Table().slotLock);
            engine->StartAll();
        }
        ASSERT_TRUE(port.WaitDone(before + 1));
    }
    void RunSlot(int slot) {
        const size_t before = port.Done().size();
        engine->StartSlot(slot);
        ASSERT_TRUE(port.WaitDone(before + 1));
    }
};

}  // namespace enginetest
