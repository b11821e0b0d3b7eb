/*
 * Gives each test a scratch folder, a virtual clock shared by the bus and the updater's pauses,
 * and a fresh updater whose log is recorded. Tests then write the files they need and plug a
 * touchpad before running the updater. Teardown removes the updater before the folder it works in.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "platform/paths.h"

#include <fstream>

namespace quillet::testing {

// The i / 256 term keeps 256-byte blocks apart: byte 0 is 3, byte 1 is 10, byte 256 is 4.
std::vector<uint8_t> TestImage(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256 + 3);
    return image;
}

void QuilletFixture::SetUp() {
    scratch_ = std::make_unique<testsupport::ScratchFolder>("quillet");
    folder_ = scratch_->Path();
    platform::SetExecutablePathForTesting((folder_ / "Quillet").string());
    clock_ = std::make_shared<platform::VirtualClock>();
    pauses_ = PauseClock{clock_, platform::Duration(0)};
    bus_ = std::make_shared<sim::SimBus>(clock_, sim::NoLatency());
    quillet_ = std::make_unique<Quillet>();
    log_.Install(quillet_->debugLog);
}

void QuilletFixture::TearDown() {
    quillet_.reset();
    platform::SetExecutablePathForTesting({});
    scratch_.reset();
}

// Joining with an empty name adds only the trailing separator.
std::string QuilletFixture::Folder() const { return (folder_ / "").string(); }

void QuilletFixture::WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
}

void QuilletFixture::WriteImage(const std::vector<uint8_t>& image, const std::string& name) {
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

void QuilletFixture::WriteConfig(const std::string& extra) {
    // The ids are written in decimal: 0x1234 becomes 4660.
    WriteFile("config.ini",
              "[Device]\ndebug=1\nVID=" + std::to_string(kVid) + "\nPID=" + std::to_string(kPid) + "\n" + extra);
}

sim::PlugId QuilletFixture::PlugTouchpad(uint16_t vid, uint16_t pid) {
    touchpad_ = std::make_shared<sim::TouchpadModel>(vid, pid);
    return plugId_ = bus_->Plug(touchpad_);
}

}  // namespace quillet::testing
