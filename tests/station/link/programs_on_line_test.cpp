// Both programs' command lines on a real line server (tests/line's fixture,
// its own PostgreSQL), each through its StationLink and real HTTP: the gang
// programmer's numbers come from the job's range and its attempts arrive,
// also when the server goes away in the middle of the runs and comes back
// later; Quillet's try is refused for an image the job did not pin, and its
// tries arrive.
#include "gang_programmer/cli/cli.h"
#include "gang_programmer/image/hex_image.h"
#include "harness/gang/hex_text.h"
#include "platform/paths.h"
#include "sim/mouse/simulated_bench.h"
#include "station/line_settings.h"
#include "station/serials/serial_ledger.h"
#include "tests/common/scratch_folder.h"
#include "tests/line/line_fixture.h"
#include "tests/support/quillet/quillet_fixture.h"
#include "touchpad_updater/cli/quillet_cli.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// config.ini's [Line] for the fixture's first server, and the station's
// token beside it, readable by its owner only.
void JoinLine(const fs::path& folder, const std::string& head, uint16_t port, const std::string& job,
              const std::string& token) {
    std::ofstream(folder / "config.ini") << head << "[Line]\nServer=http://127.0.0.1:" << port
                                         << "\nStation=bench-1\nJob=" << job << "\n";
    const fs::path tokenFile = folder / station::kTokenFileName;
    std::ofstream(tokenFile) << token << "\n";
    ::chmod(tokenFile.c_str(), 0600);
}

struct GangOnLineTest : linetest::LineTest {
    testsupport::ScratchFolder scratch{"gang_on_line"};
    fs::path dir = scratch.Path();
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::ostringstream out, err;
    std::string token;

    void SetUp() override {
        LineTest::SetUp();
        platform::SetExecutablePathForTesting((dir / "rv31k508-mp-tool").string());
        std::vector<uint8_t> image(5000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
        const std::string hex = (dir / "fw.hex").string();
        std::ofstream(hex) << harness::IntelHexText(image);
        ASSERT_FALSE(gang::WriteImageFile(hex).error);
        token = AddStation("bench-1");
        // The job pins the image the station programs.
        CreateJob("mouse", 0x100, 0xFFF, 3000, 8, ReadAll(gang::MakeImagePath(hex)));
        JoinLine(dir, "[Firmware]\nPath=" + hex + "\n[Device]\nSerial number=16\n", Port(), "mouse", token);
    }
    void TearDown() override {
        platform::SetExecutablePathForTesting("");
        LineTest::TearDown();
    }

    // `program` with `mice` fresh simulated mice; `workerWoken` runs on a
    // slot's worker as its run begins.
    int Program(int mice, std::function<void(int)> workerWoken = {}) {
        sim::SimulatedBench bench{clock, sim::NoLatency()};
        bench.PlugMany(mice, false, 8);
        gang::CliEnvironment env;
        env.hid = bench.Bus();
        env.clock = clock;
        env.out = &out;
        env.err = &err;
        env.settleTime = platform::Ms(200);
        env.workerWoken = std::move(workerWoken);
        return gang::RunProgrammerCli({"program"}, env);
    }
    // Until the station's ledger holds a block; false after a long while.
    bool AwaitLease() {
        for (int i = 0; i < 3000; ++i) {
            if (ReadAll(station::LedgerFileIn((dir / "").string())).find("\nlease ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int64_t Passes() { return Count("attempts", "outcome_code = 0"); }
    int64_t PassesInRange() { return Count("attempts", "outcome_code = 0 AND serial BETWEEN 256 AND 4095"); }
    int64_t Numbers() { return Count("(SELECT DISTINCT serial FROM attempts WHERE outcome_code = 0) AS numbers"); }
};

TEST_F(GangOnLineTest, RunsTakeTheJobsNumbersAndTheirRecordsArriveThroughAnOutage) {
    ASSERT_EQ(Program(2), gang::CliAllPassed) << out.str() << err.str();
    EXPECT_EQ(Passes(), 2) << err.str();
    EXPECT_EQ(PassesInRange(), 2);
    EXPECT_EQ(Count("attempts", "station_id IS NOT NULL AND program_version <> ''"), 2);

    // The server goes away once the runs have their block: they go on from
    // it, and what they record waits.
    std::atomic<bool> stopped{false};
    ASSERT_EQ(Program(2,
                      [&](int) {
                          if (stopped.exchange(true)) return;
                          ASSERT_TRUE(AwaitLease());
                          StopServer();
                      }),
              gang::CliAllPassed)
        << out.str() << err.str();
    EXPECT_TRUE(stopped);
    EXPECT_NE(err.str().find("with this station for its next start"), std::string::npos) << err.str();

    // Back: the next start sends what waited, and programs on.
    RestartServer();
    ASSERT_EQ(Program(2), gang::CliAllPassed) << out.str() << err.str();
    EXPECT_EQ(Passes(), 6) << err.str();
    EXPECT_EQ(PassesInRange(), 6);
    EXPECT_EQ(Numbers(), 6) << "a number went into two devices";
    EXPECT_EQ(Count("attempts", "duplicate_of IS NOT NULL"), 0);
}

// quillet-cli's own folder, touchpad and clock, on the fixture's line.
struct QuilletOnLineTest : linetest::LineTest {
    testsupport::ScratchFolder scratch{"quillet_on_line"};
    fs::path dir = scratch.Path();
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>(clock, sim::NoLatency());
    std::shared_ptr<sim::TouchpadModel> touchpad;
    std::vector<uint8_t> image = quillet::testing::TestImage();
    std::ostringstream out, err;
    std::string token;

    void SetUp() override {
        LineTest::SetUp();
        platform::SetExecutablePathForTesting((dir / "Quillet").string());
        std::ofstream(dir / "fw.dump", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        token = AddStation("bench-1");
        touchpad = std::make_shared<sim::TouchpadModel>(quillet::testing::kVid, quillet::testing::kPid);
        bus->Plug(touchpad);
    }
    void TearDown() override {
        platform::SetExecutablePathForTesting("");
        LineTest::TearDown();
    }
    int Update(const std::string& job) {
        JoinLine(dir,
                 "[Device]\nVID=" + std::to_string(quillet::testing::kVid) +
                     "\nPID=" + std::to_string(quillet::testing::kPid) + "\n",
                 Port(), job, token);
        quillet::Quillet updater;
        quillet::QuilletCliEnvironment env;
        env.hid = bus;
        env.clock = quillet::PauseClock{clock, platform::Duration(0)};
        env.out = &out;
        env.err = &err;
        return quillet::RunQuilletCli({"update"}, updater, env);
    }
};

TEST_F(QuilletOnLineTest, AnImageTheJobDidNotPinIsRefusedAndEveryTryArrives) {
    CreateJob("pad-other", 1, 100, 100, 8, "another image");
    EXPECT_EQ(Update("pad-other"), quillet::QuilletCliFailed) << out.str() << err.str();
    EXPECT_NE(out.str().find("[wrong-image"), std::string::npos) << out.str();
    EXPECT_EQ(touchpad->InitCount(), 0) << "the touchpad was touched";
    EXPECT_EQ(Count("attempts", "outcome_code = 60"), 1) << err.str();

    CreateJob("pad", 1, 100, 100, 8, std::string(image.begin(), image.end()));
    EXPECT_EQ(Update("pad"), quillet::QuilletCliPassed) << out.str() << err.str();
    EXPECT_EQ(touchpad->InitCount(), 1);
    EXPECT_EQ(Count("attempts", "outcome_code = 0 AND program_version <> ''"), 1) << err.str();
    EXPECT_EQ(Count("attempts"), 2);
}

}  // namespace
