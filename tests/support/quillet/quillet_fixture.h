// A folder with the updater's files, an updater of its own whose debug log
// is recorded, a simulated touchpad on a bus in virtual time, and a recorder
// for the window's messages.
#pragma once

#include "platform/clock.h"
#include "sim/bus/sim_bus.h"
#include "sim/touchpad/touchpad_model.h"
#include "tests/common/scratch_folder.h"
#include "tests/support/quillet/recorders.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/quillet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillet::testing {

inline constexpr uint16_t kVid = 0x1234, kPid = 0x00AB;

// The init burn line of a transfer without a touchpad: the system's error
// for a missing handle (Windows ERROR_INVALID_HANDLE, else EBADF).
#ifdef _WIN32
inline const char* const kInitFailedNoHandle = "Send init burn cmd failed. err=0x6";
#else
inline const char* const kInitFailedNoHandle = "Send init burn cmd failed. err=0x9";
#endif

// A recognisable image: every byte differs from its neighbours.
std::vector<uint8_t> TestImage(size_t size = 16384);

class QuilletFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // As LoadConfig derives it: ending with the platform's separator.
    std::string Folder() const;
    void WriteFile(const std::string& name, const std::string& content);
    void WriteImage(const std::vector<uint8_t>& image, const std::string& name = "fw.dump");
    // [Device] with debug=1, the test touchpad's VID and PID, then `extra`.
    void WriteConfig(const std::string& extra = {});
    sim::PlugId PlugTouchpad(uint16_t vid = kVid, uint16_t pid = kPid);
    Quillet& Updater() { return *quillet_; }

    std::unique_ptr<testsupport::ScratchFolder> scratch_;
    std::filesystem::path folder_;
    std::shared_ptr<platform::VirtualClock> clock_;
    // The virtual clock as the updater waits on it.
    PauseClock pauses_;
    std::shared_ptr<sim::SimBus> bus_;
    std::shared_ptr<sim::TouchpadModel> touchpad_;
    sim::PlugId plugId_ = 0;
    LogRecorder log_;  // declared before the updater, whose worker logs until it goes
    std::unique_ptr<Quillet> quillet_;
};

}  // namespace quillet::testing
