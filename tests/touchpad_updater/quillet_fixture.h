// A folder with the updater's files, a simulated touchpad on a bus in
// virtual time, and recorders for the log and the window's messages.
#pragma once

#include "platform/clock.h"
#include "sim/bus/sim_bus.h"
#include "platform/paths.h"
#include "sim/touchpad/touchpad_model.h"
#include "touchpad_updater/isp_notify.h"
#include "touchpad_updater/updater_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillet::testing {

// WriteConfig writes these in decimal (4660 and 171), and PlugTouchpad uses them by default, so
// the configured device and the plugged one match unless a test passes other ids.
inline constexpr uint16_t kVid = 0x1234, kPid = 0x00AB;

// The init burn line of a transfer without a touchpad: the system's error
// for a missing handle (Windows ERROR_INVALID_HANDLE, else EBADF).
#ifdef _WIN32
inline const char* const kInitFailedNoHandle = "Send init burn cmd failed. err=0x6";
#else
inline const char* const kInitFailedNoHandle = "Send init burn cmd failed. err=0x9";
#endif

// A recognisable image: every byte differs from its neighbours.
inline std::vector<uint8_t> TestImage(size_t size = 16384) {
    std::vector<uint8_t> image(size);
    // The i / 256 term shifts each 256-byte page by one. Without it all pages would be equal,
    // since 7 * 256 wraps to 0 in a byte: offset 0 holds 3, offset 256 holds 4 (1792 + 1 + 3 =
    // 1796, mod 256).
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256 + 3);
    return image;
}

class LogRecorder {
public:
    void Install() {
        // The sink keeps a plain pointer to this recorder, so it has to be replaced before the
        // recorder is destroyed; the fixture does that in TearDown.
        SetDebugLogSink([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(text);
        });
    }
    // Returns a copy taken under the lock, so a test can walk it while another thread is still
    // logging.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // Counts whole lines that equal the text, not substrings. It works on the snapshot from
    // lines() and must not hold mutex_ itself, because that lock is not recursive.
    int count(const std::string& text) const {
        int n = 0;
        for (auto& l : lines()) n += l == text;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class NotifyRecorder : public IspNotifyTarget {
public:
    void PostIspNotify(unsigned wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.emplace_back(wParam, lParam);
    }
    std::vector<std::pair<unsigned, intptr_t>> posts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }
    // Filters a snapshot of the posts, keeping the lParam values in the order they were posted.
    std::vector<intptr_t> progress() const {
        std::vector<intptr_t> out;
        for (auto& [w, l] : posts())
            if (w == ISP_PROGRESS) out.push_back(l);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<unsigned, intptr_t>> posts_;
};

class QuilletFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id, suite and test name together keep tests running in parallel out of each
        // other's folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("quillet_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        // A crashed run with the same process id may have left files behind.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        platform::SetExecutablePathForTesting((folder_ / "Quillet").string());
        clock_ = std::make_shared<platform::VirtualClock>();
        SetUpdaterClock(clock_, platform::Duration(0));
        // The bus shares the updater's clock, so both see the same virtual time.
        bus_ = std::make_shared<sim::SimBus>(clock_, sim::noLatency());
        SetUpdaterBackend(bus_);
        log_.Install();
    }
    void TearDown() override {
        updaterContext.Reset();
        // Drops the sink that points at log_ before the fixture's members are destroyed.
        SetDebugLogSink({});
        SetUpdaterBackend(nullptr);
        SetUpdaterClock(nullptr, platform::Duration(300));
        platform::SetExecutablePathForTesting({});
        std::error_code ec;
        // The error_code overload reports a failed delete through ec instead of throwing out of
        // the teardown.
        std::filesystem::remove_all(folder_, ec);
    }

    // As LoadConfig derives it: ending with the platform's separator.
    std::string folder() const {
        // Joining an empty name appends only the separator: "/tmp/a" becomes "/tmp/a/".
        return (folder_ / "").string();
    }
    void WriteFile(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the call returns.
        std::ofstream(folder_ / name, std::ios::binary) << content;
    }
    void WriteImage(const std::vector<uint8_t>& image, const std::string& name = "fw.dump") {
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    void WriteConfig(const std::string& extra = {}) {
        // Extra lines land inside [Device] unless they open a section of their own.
        WriteFile("config.ini", "[Device]\ndebug=1\nVID=" + std::to_string(kVid) + "\nPID=" + std::to_string(kPid) +
                                    "\n" + extra);
    }
    sim::PlugId PlugTouchpad(uint16_t vid = kVid, uint16_t pid = kPid) {
        touchpad_ = std::make_shared<sim::TouchpadModel>(vid, pid);
        // A second call overwrites touchpad_ and plugId_, so the fixture tracks only the latest
        // plug-in.
        return plugId_ = bus_->plug(touchpad_);
    }

    std::filesystem::path folder_;
    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<sim::SimBus> bus_;
    std::shared_ptr<sim::TouchpadModel> touchpad_;
    sim::PlugId plugId_ = 0;
    LogRecorder log_;
};

}  // namespace quillet::testing
