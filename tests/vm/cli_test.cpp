// The command-line front ends end to end on devices served by the real
// kernel: rv31k508-mp-tool switches application-mode mice, binds them from
// the kernel's hot-plug events and programs them; quillet-cli updates a
// touchpad. Each reads its config.ini beside the executable, as installed.
#include "tests/vm/vm_support.h"

#include "gang_programmer/cli/cli.h"
#include "platform/paths.h"
#include "sim/mouse/app_mouse.h"
#include "sim/mouse/isp_mouse.h"
#include "sim/touchpad/touchpad_model.h"
#include "harness/gang/hex_text.h"
#include "touchpad_updater/cli/quillet_cli.h"
#include "touchpad_updater/page_program.h"
#include "touchpad_updater/quillet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Overlapping matches count too, since the search resumes one character further: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A folder left by an earlier run is used again; the tests overwrite the files they need in it.
std::string Folder(const std::string& name) {
    const std::string dir = "/tmp/" + name;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

TEST(CommandLine, ProgrammerSwitchesBindsAndProgramsApplicationModeMice) {
    const std::string dir = Folder("cli_programmer");
    // Makes the tool take `dir` for its own folder, and so read the config.ini written below. It
    // has to be set before the tool runs.
    platform::SetExecutablePathForTesting(dir + "/rv31k508-mp-tool");
    std::vector<uint8_t> image(5000);
    // The bytes run 3, 10, 17 and wrap at 256: byte 36 is 255, byte 37 is 6. Data shifted by a few
    // bytes therefore does not match.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    std::ofstream(dir + "/fw.hex") << harness::IntelHexText(image);
    std::ofstream(dir + "/config.ini") << "[Device]\nSerial number=32\n";

    auto host = vmtest::MakeHost();
    std::mutex mutex;
    // Each mouse that switches to ISP mode hands over its new model here, keyed by the plug id it
    // had in application mode. The mutex guards the map between these callbacks and the checks at
    // the end.
    std::map<sim::PlugId, std::shared_ptr<sim::IspMouse>> isp;
    for (int i = 0; i < 2; ++i)
        host->Plug(std::make_shared<sim::AppMouse>(
            sim::AppMouseOptions{}, [&](sim::PlugId app, sim::PlugId, std::shared_ptr<sim::IspMouse> model) {
                std::lock_guard<std::mutex> lock(mutex);
                isp[app] = std::move(model);
            }));

    std::ostringstream out, err;
    std::atomic<bool> interrupted{false};
    gang::CliEnvironment env;
    env.hid = hid::CreateSystemBackend();
    env.clock = platform::RealClock();
    env.out = &out;
    env.err = &err;
    env.interrupted = &interrupted;
    env.hotplugSource = "kernel";  // no udev daemon in this system
    EXPECT_EQ(gang::RunProgrammerCli({"--json", "--hex", dir + "/fw.hex", "program"}, env), gang::CliAllPassed)
        << out.str() << err.str();
    EXPECT_EQ(Count(out.str(), "\"result\":\"passed\""), 2u) << out.str();
    // The config gives the serial in decimal and the output shows it in hex: 32 is 0020, and the
    // next mouse gets 0021. Which mouse gets which is left open.
    EXPECT_EQ(Count(out.str(), "\"serial\":\"0020\""), 1u) << out.str();
    EXPECT_EQ(Count(out.str(), "\"serial\":\"0021\""), 1u) << out.str();
    std::lock_guard<std::mutex> lock(mutex);
    // Without this check, an empty map would let the loop below pass without comparing anything.
    ASSERT_EQ(isp.size(), 2u);
    for (const auto& [app, model] : isp) EXPECT_EQ(model->Peek(0, image.size()), image) << "mouse " << app;
    platform::SetExecutablePathForTesting("");
}

TEST(CommandLine, UpdaterUpdatesTheTouchpadOfItsConfig) {
    constexpr uint16_t kVid = 0x1234, kPid = 0x00AB;
    const std::string dir = Folder("cli_updater");
    platform::SetExecutablePathForTesting(dir + "/quillet-cli");
    std::vector<uint8_t> image(quillet::kImageSize);
    // i * 5 alone repeats every 256 bytes, so all 512-byte blocks would be equal. Adding i / 512
    // sets them apart: byte 0 is 0, byte 512 is 2561 mod 256 = 1, and a block written to its
    // neighbour's place shows up.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + i / 512);
    std::ofstream(dir + "/fw.dump", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // The ids are streamed as decimal numbers, 4660 and 171.
    std::ofstream(dir + "/config.ini") << "[Device]\nVID=" << kVid << "\nPID=" << kPid << "\nRetryCnt=2\n";

    auto host = vmtest::MakeHost();
    auto model = std::make_shared<sim::TouchpadModel>(kVid, kPid);
    host->Plug(model);
    auto backend = hid::CreateSystemBackend();
    // The updater is started only once the kernel lists all three collections of the touchpad.
    ASSERT_EQ(vmtest::WaitForCollections(*backend, kVid, kPid, 3).size(), 3u);

    std::ostringstream out, err;
    quillet::QuilletCliEnvironment env;
    env.hid = backend;
    env.clock = quillet::RealPauseClock();
    env.out = &out;
    env.err = &err;
    quillet::Quillet updater;
    // No arguments: the ids and the retry count come from config.ini, and the image from the
    // folder.
    EXPECT_EQ(quillet::RunQuilletCli({}, updater, env), quillet::QuilletCliPassed) << out.str() << err.str();
    EXPECT_EQ(out.str().rfind("passed ", 0), 0u) << out.str();
    // RetryCnt=2 would allow another attempt; a single init shows that the first one was enough.
    EXPECT_EQ(model->InitCount(), 1);
    EXPECT_EQ(model->Flash(), image);
    platform::SetExecutablePathForTesting("");
}

}  // namespace
