// A slot engine on a simulated bench, with a window port that records.
#pragma once

#include "gang_programmer/console/catalogue.h"
#include "gang_programmer/engine/slot_engine.h"
#include "sim/mouse/simulated_bench.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

using Bytes = std::vector<uint8_t>;

// Records what the engine asks of the window. Each repaint request records
// the indicator's fields as the painter would copy them at that moment.
class RecordingPort : public gang::WindowPort {
public:
    struct Repaint {
        int slot;
        bool topLineOnly;
        gang::SlotIndicator fields;
    };

    const gang::SlotTable* table = nullptr;

    void repaintIndicator(int slot) override { repaint(slot, false); }
    void repaintIndicatorTopLine(int slot) override { repaint(slot, true); }
    void setCounterTexts(const std::string& success, const std::string& fail) override {
        std::lock_guard<std::mutex> lock(mutex_);
        counterTexts = {success, fail};
    }
    void enableControl(int id, bool enabled) override {
        std::lock_guard<std::mutex> lock(mutex_);
        enabled_[id] = enabled;
    }
    void postBurnDone(bool someReady) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(someReady);
        }
        cv_.notify_all();
    }

    // Blocks until n done messages were posted in all (a guard of 20 s keeps
    // a broken engine from hanging the suite).
    bool waitDone(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done_.size() >= n; });
    }
    std::vector<bool> done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    bool isEnabled(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = enabled_.find(id);
        return it == enabled_.end() ? true : it->second;
    }
    std::vector<Repaint> repaints(int slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Repaint> out;
        for (auto& r : repaints_)
            if (r.slot == slot) out.push_back(r);
        return out;
    }
    // The upper-line texts of a slot's top-line repaints, in order.
    std::vector<std::string> topLineTexts(int slot) {
        std::vector<std::string> out;
        for (auto& r : repaints(slot))
            if (r.topLineOnly) out.push_back(r.fields.topText);
        return out;
    }
    std::pair<std::string, std::string> counters() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counterTexts;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        repaints_.clear();
        done_.clear();
    }

private:
    void repaint(int slot, bool topLine) {
        Repaint r{slot, topLine, table ? table->CopyIndicator(slot) : gang::SlotIndicator{}};
        std::lock_guard<std::mutex> lock(mutex_);
        repaints_.push_back(std::move(r));
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Repaint> repaints_;
    std::map<int, bool> enabled_;
    std::vector<bool> done_;
    std::pair<std::string, std::string> counterTexts;
};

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
               ("engine_test_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        std::filesystem::create_directories(dir_);
    }
    ~TempFirmware() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string hexPath() const { return (dir_ / "fw.hex").string(); }
    std::string imagePath() const { return (dir_ / "fw.bin").string(); }
    void writeImage(const Bytes& bytes) const {
        std::FILE* f = std::fopen(imagePath().c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void removeImage() const { std::filesystem::remove(imagePath()); }

private:
    std::filesystem::path dir_;
};

// A 4 x 4 grid of indicator rectangles, 100 x 120 each.
inline std::array<gang::SlotRect, gang::SlotCount> GridRects() {
    std::array<gang::SlotRect, gang::SlotCount> r;
    for (int i = 0; i < gang::SlotCount; ++i) {
        const int x = (i % 4) * 110, y = (i / 4) * 130;
        r[i] = {x, y, x + 100, y + 120};
    }
    return r;
}
inline std::pair<int, int> CentreOf(int slot) {
    const auto r = GridRects()[slot];
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

struct EngineFixture : ::testing::Test {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::noLatency()};
    RecordingPort port;
    gang::ProductionSettings settings;
    TempFirmware firmware;
    std::unique_ptr<gang::SlotEngine> engine;
    Bytes image = Pattern(5000);

    void SetUp() override {
        gang::languageIndex = 0;
        settings.firmwarePath = firmware.hexPath();
        firmware.writeImage(image);
        engine = std::make_unique<gang::SlotEngine>(bench.bus(), clock, port, settings);
        port.table = &engine->table();
        engine->SetSlotRects(GridRects());
        engine->SeedSerials(1);
        engine->CreateSlotWorkers();
    }
    void TearDown() override {
        clock->setSleepHook({});
        engine.reset();
    }

    gang::SlotIndicator indicator(int slot) { return engine->table().CopyIndicator(slot); }
    int32_t runState(int slot) {
        std::lock_guard<gang::SlotLock> lock(engine->table().slotLock);
        return engine->table().slotRunState[slot];
    }
    // Plugs n ISP-mode mice and handles their arrival as the window does.
    std::vector<sim::PlugId> plugAndBind(int n, int timesLeft = 8) {
        auto ids = bench.plugMany(n, false, timesLeft);
        engine->OnDeviceChange(gang::SlotEngine::DeviceChange::Arrival);
        return ids;
    }
    // Starts every ready slot and waits for the done message. The lock is
    // held across the starts so that, in virtual time, no run can end
    // before the last slot was started.
    void runAll() {
        const size_t before = port.done().size();
        {
            std::lock_guard<gang::SlotLock> lock(engine->table().slotLock);
            engine->StartAll();
        }
        ASSERT_TRUE(port.waitDone(before + 1));
    }
    void runSlot(int slot) {
        const size_t before = port.done().size();
        engine->StartSlot(slot);
        ASSERT_TRUE(port.waitDone(before + 1));
    }
};

}  // namespace enginetest
