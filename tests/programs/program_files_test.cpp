// Where the programs keep their files when installed (the executable's folder
// under /usr, so not theirs to write), end to end through the command-line
// entry points: config.ini, serial numbers and the production log all land
// in the per-user folder of the one program that runs, the demos' apart from
// the real programs', and nothing beside the executable.
#include "gang_programmer/cli/cli.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/ini/private_profile.h"
#include "platform/paths.h"
#include "platform/records/production_log.h"
#include "sim/bus/sim_bus.h"
#include "sim/mouse/simulated_bench.h"
#include "sim/touchpad/touchpad_model.h"
#include "tests/common/scratch_folder.h"
#include "harness/gang/hex_text.h"
#include "touchpad_updater/cli/quillet_cli.h"
#include "touchpad_updater/update_log.h"
#include "touchpad_updater/updater_context.h"
#ifdef HAVE_SIM_CLI
#include "gang_programmer/demo/cli_sim.h"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Runs the command-line programs against simulated devices on a virtual clock, then reads their
// config and log files back from disk. The fixture sends the per-user folder into a scratch folder
// and names an executable folder that must stay absent, which is checked after every test. Each
// test sets the executable path first, writes any config it needs, runs the program and looks in
// the folder that PerUser names. One fixed wall time feeds both the programs and the log lookup,
// so both agree on the day in the log's file name.
class InstalledLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // Under /usr: never written, even by root. It does not exist, so
        // anything put beside the executable shows.
        exeFolder_ = "/usr/lib/hft-program-files-test-" + root_.filename().string() + "/";
        // A folder already there would make the check in TearDown fail for the wrong reason. When
        // this assertion fails, the environment has not been touched yet.
        ASSERT_FALSE(fs::exists(exeFolder_));
        Setenv("XDG_CONFIG_HOME", Xdg());
        Setenv("HOME", (root_ / "home").string());
    }
    void TearDown() override {
        platform::SetExecutablePathForTesting("");
        gang::UseProgrammerFiles(platform::Edition::Production);
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        EXPECT_FALSE(fs::exists(exeFolder_)) << "written beside the executable";
        std::error_code ec;
        // Removes whatever was wrongly written, so one failure does not also break a later run.
        fs::remove_all(exeFolder_, ec);
    }
    void Setenv(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // Only the first value seen is kept, so a test may set the same name again and TearDown
        // still restores the original.
        if (!saved_.count(name)) saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::string Xdg() const { return (root_ / "xdg").string(); }
    // Ends in a slash, so callers append file names directly.
    std::string PerUser(const std::string& program) const { return Xdg() + "/" + program + "/"; }
    void Write(const std::string& path, const std::string& text) {
        // Creates the program's folder as a side effect, so a test that checks for an absent
        // folder must not write into it.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string HexFile() {
        std::vector<uint8_t> image(3000);
        // The cast wraps at 256: byte 50 is 251 and byte 51 is 0. Since 5 is odd, every full run
        // of 256 bytes holds each value once.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + 1);
        std::string path = (root_ / "fw.hex").string();
        Write(path, harness::IntelHexText(image));
        return path;
    }
    records::LogFile Log(const std::string& folder) const {
        // The folder must end in a slash, and the day comes from the same wall_ that the programs
        // are given.
        return records::ReadLogFile(folder + "logs/" + records::LocalDay(wall_) + ".csv");
    }
    // Leaves hid for the test to fill in. The streams and the wall clock point into the fixture,
    // so the environment must not outlive it.
    gang::CliEnvironment GangEnv() {
        gang::CliEnvironment env;
        env.clock = clock_;
        env.out = &out_;
        env.err = &err_;
        env.wallClock = [this] { return wall_; };
        env.settleTime = platform::Ms(200);
        return env;
    }
    quillet::QuilletCliEnvironment QuilletEnv(const std::shared_ptr<hid::Backend>& bus) {
        quillet::QuilletCliEnvironment env;
        env.hid = bus;
        env.clock = quillet::PauseClock{clock_, platform::Duration(0)};
        env.out = &out_;
        env.err = &err_;
        env.wallClock = [this] { return wall_; };
        return env;
    }

    testsupport::ScratchFolder scratch_{"program_files"};
    // Must stay below scratch_, since members are initialised in declaration order and this one
    // reads from it.
    fs::path root_ = scratch_.Path();
    std::string exeFolder_;
    std::map<std::string, std::optional<std::string>> saved_;
    // Shared by the environment and the simulated devices, so both sides see the same time.
    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    // Fixed, so the log's name does not change with the day the test runs.
    system_clock::time_point wall_ = system_clock::from_time_t(1781500000);
    std::ostringstream out_, err_;
};

TEST_F(InstalledLayout, TheProgrammerKeepsSettingsSerialNumbersAndLogInItsPerUserFolder) {
    platform::SetExecutablePathForTesting(exeFolder_ + "rv31k508-mp-tool");
    const std::string home = PerUser("RV31K508_MP_Tool");
    // The serial number is written in decimal here and appears in the log as four hex digits: 16
    // becomes "0010" and the next, 17, becomes "0011".
    Write(home + "config.ini", "[Firmware]\nPath=" + HexFile() + "\n[Device]\nSerial number=16\n");
    sim::SimulatedBench bench{clock_, sim::NoLatency()};
    bench.PlugMany(2, false, 8);
    gang::CliEnvironment env = GangEnv();
    env.hid = bench.Bus();

    ASSERT_EQ(gang::RunProgrammerCli({"program"}, env), gang::CliAllPassed) << out_.str() << err_.str();
    const records::LogFile log = Log(home);
    ASSERT_EQ(log.rows.size(), 2u);
    // A set, because the order of the two rows does not matter, while a serial number given twice
    // would leave one entry and fail the comparison.
    std::set<std::string> serials;
    for (const auto& row : log.rows) {
        EXPECT_EQ(row[1], "RV31K508_MP_Tool");
        EXPECT_FALSE(records::IsSimulatedProgram(row[1]));
        serials.insert(row[9]);
    }
    EXPECT_EQ(serials, (std::set<std::string>{"0010", "0011"}));
    // The next serial number went back into the same config.ini.
    EXPECT_GT(platform::ini::GetProfileInt(home + "config.ini", "Device", "Serial number", 0), 16);

    // Drops the first run's output, so the searches below see only the version text.
    out_.str("");
    ASSERT_EQ(gang::RunProgrammerCli({"--version"}, env), gang::CliAllPassed);
    EXPECT_NE(out_.str().find("config: " + home + "config.ini\n"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("log folder: " + home + "logs/\n"), std::string::npos) << out_.str();
}

TEST_F(InstalledLayout, TheUpdaterReadsAndLogsInItsPerUserFolder) {
    platform::SetExecutablePathForTesting(exeFolder_ + "quillet-cli");
    const std::string home = PerUser("Quillet");
    // The ids are decimal: 4660 is 0x1234 and 171 is 0x00AB, the pair the touchpad model is
    // plugged in with.
    Write(home + "config.ini", "[Device]\nVID=4660\nPID=171\n");
    // The config names no firmware file, so the updater has to find this one in its per-user
    // folder by itself.
    Write(home + "fw.dump", std::string(16384, '\x5A'));
    auto bus = std::make_shared<sim::SimBus>(clock_, sim::NoLatency());
    bus->Plug(std::make_shared<sim::TouchpadModel>(0x1234, 0x00AB));
    quillet::QuilletCliEnvironment env = QuilletEnv(bus);
    quillet::Quillet updater;

    ASSERT_EQ(quillet::RunQuilletCli({"update"}, updater, env), quillet::QuilletCliPassed) << out_.str() << err_.str();
    // Compares the whole output, so any extra line fails, and the path proves which file was used.
    EXPECT_EQ(out_.str(), "passed " + home + "fw.dump\n");
    const records::LogFile log = Log(home);
    ASSERT_EQ(log.rows.size(), 1u);
    EXPECT_EQ(log.rows[0][1], "Quillet");

    out_.str("");
    ASSERT_EQ(quillet::RunQuilletCli({"--version"}, updater, env), quillet::QuilletCliPassed);
    EXPECT_NE(out_.str().find("config: " + home + "config.ini\n"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("log folder: " + home + "logs/\n"), std::string::npos) << out_.str();
}

#ifdef HAVE_SIM_CLI
TEST_F(InstalledLayout, TheSimulatedProgrammerNeverTouchesTheRealOnesFiles) {
    platform::SetExecutablePathForTesting(exeFolder_ + "rv31k508-mp-tool-sim");
    const std::string real = PerUser("RV31K508_MP_Tool");
    // A config the simulated program could pick up by mistake: its serial number and firmware path
    // differ from what the run below is given.
    const std::string realConfig = "[Firmware]\nPath=/bench/fw.hex\n[Device]\nSerial number=100\n";
    Write(real + "config.ini", realConfig);
    sim::SimulatedBench bench{clock_, sim::NoLatency()};
    gang::CliEnvironment env = GangEnv();

    // Two devices in --isp and none in --app, which gives the two log rows expected below.
    ASSERT_EQ(gang::RunProgrammerSimCli({"--isp", "2", "--app", "0", "--hex", HexFile(), "program"}, bench, env),
              gang::CliAllPassed)
        << out_.str() << err_.str();
    std::ifstream in(real + "config.ini", std::ios::binary);
    // Compared byte for byte, so even a rewrite that only changes the layout is caught. A deleted
    // file would read as empty and fail too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), realConfig);
    EXPECT_FALSE(fs::exists(real + "logs"));

    const std::string home = PerUser("RV31K508_MP_Tool_Sim");
    const records::LogFile log = Log(home);
    ASSERT_EQ(log.rows.size(), 2u);
    for (const auto& row : log.rows) {
        EXPECT_EQ(row[1], "RV31K508_MP_Tool_Sim");
        EXPECT_TRUE(records::IsSimulatedProgram(row[1]));
    }
    // Nothing in this test writes that file, so its presence shows the run saved it.
    EXPECT_TRUE(fs::exists(home + "config.ini"));  // its own serial numbers
}
#endif

TEST_F(InstalledLayout, TheSimulatedUpdaterHasAHomeOfItsOwnAndSaysSoInItsLog) {
    platform::SetExecutablePathForTesting(exeFolder_ + "QuilletSim");
    // Asks only where the real updater's files would be; the last check shows that asking creates
    // no folder.
    const platform::ProgramFiles realFiles = quillet::UpdaterFiles(platform::Edition::Production);
    const quillet::Quillet updater(platform::Edition::Simulated);
    const platform::ProgramFiles demo = updater.Files();
    EXPECT_EQ(demo.folder, PerUser("QuilletSim"));
    EXPECT_NE(demo.folder, realFiles.folder);

    // Writes through the log class directly, with no update run, so the row depends only on the
    // files description and the record.
    quillet::UpdateLog log(demo, updater.debugLog, [this] { return wall_; });
    quillet::UpdateRecord record;
    record.passed = true;
    log.RecordUpdate(record);
    const records::LogFile file = Log(demo.folder);
    ASSERT_EQ(file.rows.size(), 1u);
    EXPECT_EQ(file.rows[0][1], "QuilletSim");
    EXPECT_TRUE(records::IsSimulatedProgram(file.rows[0][1]));
    // The real updater's folder was never set up here, so its mere existence would mean the
    // simulated one had strayed into it.
    EXPECT_FALSE(fs::exists(realFiles.folder));
}

}  // namespace
