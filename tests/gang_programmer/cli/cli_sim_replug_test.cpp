// rv31k508-mp-tool-sim --replug: the simulated operator takes each mouse out
// after its run, notes each number written into a mouse and each passed one
// with the number read from it, and gives a failed one another try.
#include "gang_programmer/cli/cli.h"
#include "gang_programmer/demo/cli_sim.h"
#include "gang_programmer/settings/settings_store.h"
#include "harness/gang/hex_text.h"
#include "platform/paths.h"
#include "platform/records/production_log.h"
#include "sim/mouse/simulated_bench.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> FileLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SimCliReplug : public ::testing::Test {
protected:
    void SetUp() override {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg) savedXdg_ = xdg;
        setenv("XDG_CONFIG_HOME", (dir_ / "xdg").string().c_str(), 1);
        platform::SetExecutablePathForTesting((dir_ / "bin" / "rv31k508-mp-tool-sim").string());
        std::vector<uint8_t> image(3000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + 1);
        std::ofstream(dir_ / "fw.hex") << harness::IntelHexText(image);
        fs::create_directories(Home());
        std::ofstream(Home() / "config.ini")
            << "[Firmware]\nPath=" << (dir_ / "fw.hex").string() << "\n[Device]\nSerial number=16\n";
    }
    void TearDown() override {
        platform::SetExecutablePathForTesting("");
        gang::UseProgrammerFiles(platform::Edition::Production);
        if (savedXdg_)
            setenv("XDG_CONFIG_HOME", savedXdg_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    fs::path Home() const { return dir_ / "xdg" / "RV31K508_MP_Tool_Sim"; }

    testsupport::ScratchFolder scratch_{"cli_sim_replug"};
    fs::path dir_ = scratch_.Path();
    std::optional<std::string> savedXdg_;
};

TEST_F(SimCliReplug, PassedMiceAreNotedAndSwappedAFailedOneIsTriedAgain) {
    constexpr size_t kWanted = 4;
    auto clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::NoLatency()};
    // A mouse that refuses its erase while in this plug; plugged in again it takes it.
    const sim::PlugId stubborn = bench.PlugIsp();
    bench.Bus()->SetFault(stubborn, [](const sim::FaultContext& c) {
        return c.op == sim::Exchange::Op::Set && c.len > 1 && c.data[1] == 0x45 ? sim::FaultAction::Reject
                                                                                : sim::FaultAction::Pass;
    });

    const fs::path devices = dir_ / "devices.txt";
    std::ostringstream out, err;
    std::atomic<bool> interrupted{false};
    gang::CliEnvironment env;
    env.clock = clock;
    env.out = &out;
    env.err = &err;
    env.interrupted = &interrupted;
    // Ctrl-C once enough mice went through, or after a while when they do not.
    std::thread enough([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto passed = [&] {
            size_t n = 0;
            for (const auto& line : FileLines(devices)) n += line.ends_with(" passed");
            return n;
        };
        while (passed() < kWanted && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        interrupted = true;
    });
    const int code = gang::RunProgrammerSimCli(
        {"--isp", "1", "--app", "0", "--replug", "--devices", devices.string(), "watch"}, bench, env);
    enough.join();
    EXPECT_EQ(code, gang::CliSomeFailed) << "the refused erase" << err.str();

    // "mouse N serial HHHH written|passed": each number written, each mouse
    // put aside as passed, that number again.
    std::map<std::string, std::string> written, passedBy;  // mouse -> serial
    std::set<std::string> passedSerials;
    const std::regex note(R"re(^mouse (\d+) serial ([0-9A-F]{4}) (written|passed)$)re");
    for (const auto& line : FileLines(devices)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, note)) << line;
        if (m[3] == "written") {
            written[m[1]] = m[2];
            continue;
        }
        EXPECT_TRUE(passedBy.emplace(m[1], m[2]).second) << "a mouse put aside twice: " << line;
        EXPECT_TRUE(passedSerials.insert(m[2]).second) << "a number passed twice: " << line;
    }
    ASSERT_GE(passedBy.size(), kWanted) << out.str() << err.str();
    for (const auto& [mouse, serial] : passedBy) {
        if (!written.count(mouse)) continue;  // the stubborn one, plugged in by the test
        EXPECT_EQ(written[mouse], serial) << "mouse " << mouse;
    }
    EXPECT_GE(written.size(), passedBy.size() - 1) << "every mouse the operator plugged told its number";

    // Every pass of the log is a noted mouse, and the one failure the stubborn
    // mouse's first try.
    const auto log = records::ReadLogFile(
        (Home() / "logs" / (records::LocalDay(std::chrono::system_clock::now()) + ".csv")).string());
    std::set<std::string> logged;
    int failed = 0;
    for (const auto& row : log.rows) {
        if (row[records::ColResultCode] == "0")
            logged.insert(row[records::ColSerial]);
        else
            ++failed;
    }
    EXPECT_EQ(logged, passedSerials);
    EXPECT_EQ(failed, 1);
    const auto number = bench.Isp(stubborn)->InfoSerial();
    ASSERT_TRUE(number.has_value()) << "the stubborn mouse was not tried again";
    char text[8];
    std::snprintf(text, sizeof text, "%04X", *number);
    EXPECT_EQ(passedSerials.count(text), 1u) << text;
}

}  // namespace
