// Every program's --help and --version through its entry point (the windows'
// before their toolkit starts): the right text, exit status 0, and not a file
// or folder made anywhere; an unknown option is an error with the usage.
#include "gang_programmer/cli/cli.h"
#include "gang_programmer/console/app.h"
#include "gang_programmer/demo/cli_sim.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "sim/mouse/simulated_bench.h"
#include "tests/common/process_id.h"
#include "touchpad_updater/cli/quillet_cli.h"
#include "touchpad_updater/gui/quillet_app.h"
#include "touchpad_updater/updater_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using EntryPoint = std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)>;

// Drives seven program entry points in-process from one table and checks how each answers help,
// version and unknown options. Each row wraps its entry point in a callable of one shape, so a
// single loop can run command lines and windows alike. The fixture points the working directory,
// HOME and XDG_CONFIG_HOME into a scratch tree, and listing that tree before and after the runs
// shows any file or folder made there. The executable path has to be set before a row runs,
// because the expected config and log paths are the per-user ones.
struct Program {
    std::string name;
    // Not always the program's own name: quillet-cli shares the folder "Quillet" with the window,
    // so expected paths are built from this field.
    std::string home;  // its per-user folder's name
    EntryPoint run;
    std::string helpMark;  // a part of its own usage only
    int usageExit;
};

std::vector<Program> Programs() {
    auto gangCli = [](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
        gang::CliEnvironment env;
        env.hid = std::make_shared<sim::SimulatedBench>()->Bus();
        env.clock = platform::RealClock();
        env.out = &out;
        env.err = &err;
        return gang::RunProgrammerCli(args, env);
    };
    auto gangSimCli = [](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
        // A fresh bench for each call, handed over beside the environment, so env.hid stays unset
        // here.
        sim::SimulatedBench bench;
        gang::CliEnvironment env;
        env.clock = platform::RealClock();
        env.out = &out;
        env.err = &err;
        return gang::RunProgrammerSimCli(args, bench, env);
    };
    auto quilletCli = [](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
        quillet::QuilletCliEnvironment env;
        env.out = &out;
        env.err = &err;
        quillet::Quillet updater;
        return quillet::RunQuilletCli(args, updater, env);
    };
    auto gangWindow = [](platform::Edition edition) {
        // The edition is captured by value because the outer lambda's parameter is gone by the
        // time the row runs.
        return [edition](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
            gang::WindowCommandLine line;
            return gang::ReadWindowCommandLine(edition, args, line, out, err);
        };
    };
    auto quilletWindow = [](platform::Edition edition) {
        return [edition](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
            return quillet::gui::ReadWindowCommandLine(edition, args, out, err);
        };
    };
    using platform::Edition;
    return {
        {"RV31K508_MP_Tool", "RV31K508_MP_Tool", gangWindow(Edition::Production), "gang programmer's window",
         platform::kWindowUsageExit},
        {"RV31K508_MP_Tool_Sim", "RV31K508_MP_Tool_Sim", gangWindow(Edition::Simulated), "--screenshot",
         platform::kWindowUsageExit},
        {"rv31k508-mp-tool", "RV31K508_MP_Tool", gangCli, "--hex FILE", gang::CliBadInput},
        {"rv31k508-mp-tool-sim", "RV31K508_MP_Tool_Sim", gangSimCli, "--isp N", gang::CliBadInput},
        {"Quillet", "Quillet", quilletWindow(Edition::Production), "touchpad firmware updater's window",
         platform::kWindowUsageExit},
        {"QuilletSim", "QuilletSim", quilletWindow(Edition::Simulated), "simulated touchpad",
         platform::kWindowUsageExit},
        {"quillet-cli", "Quillet", quilletCli, "quillet-cli [update]", quillet::QuilletCliBadInput},
    };
}

// A usage text that names the program itself: "Usage: NAME" alone or
// followed by its arguments.
bool UsageOf(const std::string& text, const std::string& name) {
    const std::string start = "Usage: " + name;
    const size_t at = text.find(start);
    // The character after the name tells "Quillet" from "QuilletSim": with the name "Quillet",
    // text[14] of "Usage: QuilletSim" is 'S', so it is refused. If the text ends right after the
    // name, indexing at size() gives a null character, which also fails.
    return at != std::string::npos && (text[at + start.size()] == ' ' || text[at + start.size()] == '\n');
}

std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code overloads make a missing or unreadable folder end the walk instead of
    // throwing. Only paths are collected, so a changed file content would not show.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().string());
    return names;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("command_line_" + std::to_string(testsupport::ProcessId()));
        // Clears what an earlier process with the same id may have left, which would otherwise be
        // in the tree from the start.
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "home");
        oldWork_ = fs::current_path();
        fs::current_path(root_ / "work");
        // The cfg folder is named but not created, so a program that makes it changes the tree.
        Save("HOME", (root_ / "home").string());
        Save("XDG_CONFIG_HOME", (root_ / "home" / "cfg").string());
    }
    void TearDown() override {
        // Leave the scratch folder before it is removed, or the process would be left in a deleted
        // working directory.
        fs::current_path(oldWork_);
        // Values go back in the order they were saved, so save each name once: a second Save of
        // HOME would record the scratch value and restore it last.
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        platform::SetExecutablePathForTesting("");
        gang::UseProgrammerFiles(platform::Edition::Production);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void Save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // nullopt keeps "was unset" apart from "was empty".
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    fs::path root_, oldWork_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CommandLineTest, HelpAndVersionAnswerAndCreateNothing) {
    for (const Program& p : Programs()) {
        // Installed: the executable's folder is not theirs to write.
        platform::SetExecutablePathForTesting("/usr/bin/" + p.name);
        const std::string home = (root_ / "home" / "cfg" / p.home).string() + "/";
        // Taken anew for each program, so a difference is blamed on the right one.
        const std::set<std::string> before = Tree(root_);
        for (const char* ask : {"--help", "--version"}) {
            std::ostringstream out, err;
            EXPECT_EQ(p.run({ask}, out, err), 0) << p.name << " " << ask << "\n" << err.str();
            EXPECT_EQ(err.str(), "") << p.name << " " << ask;
            if (std::string(ask) == "--help") {
                // Searching backwards from position 0 can match only at the very start, so nothing
                // may be printed before the usage.
                EXPECT_EQ(out.str().rfind("Usage: ", 0), 0u) << out.str();
                EXPECT_TRUE(UsageOf(out.str(), p.name)) << out.str();
                EXPECT_NE(out.str().find(p.helpMark), std::string::npos) << out.str();
            } else {
                std::string expected = p.name;
                expected += " ";
                expected += platform::ToolVersion();
                expected += "\nconfig: " + home + "config.ini";
                expected += "\nlog folder: " + home + "logs/\n";
                EXPECT_EQ(out.str(), expected);
            }
        }
        // The second case puts the unknown option ahead of --help: the error must win over the
        // help text.
        for (const std::vector<std::string>& bad :
             std::vector<std::vector<std::string>>{{"--bogus"}, {"--bogus", "--help"}}) {
            std::ostringstream out, err;
            EXPECT_EQ(p.run(bad, out, err), p.usageExit) << p.name << " " << bad[0];
            EXPECT_TRUE(UsageOf(err.str(), p.name)) << p.name << "\n" << err.str();
        }
        EXPECT_EQ(Tree(root_), before) << p.name << " made files";
        // The chosen programmer files outlive the call, so the next row must not inherit a
        // simulated edition's choice.
        gang::UseProgrammerFiles(platform::Edition::Production);
    }
}

TEST_F(CommandLineTest, TheWindowsLeaveTheToolkitsOptionsToIt) {
    gang::WindowCommandLine line;
    std::ostringstream out, err;
    // Here -1 means the window should go on and start; other values are exit statuses.
    EXPECT_EQ(gang::ReadWindowCommandLine(
                  platform::Edition::Simulated,
                  {"-platform", "offscreen", "--style=Fusion", "--screenshot", "a.png", "bench"}, line, out, err),
              -1)
        << err.str();
    EXPECT_EQ(line.screenshot, "a.png");
    // "-platform" takes the next word and "--style=Fusion" carries its own value, so "bench" is
    // the one word left for the folder.
    EXPECT_EQ(line.workFolder, "bench");
    // Reading the command line also selects the process-wide files, with a slash added to the
    // folder.
    EXPECT_EQ(gang::ProgrammerFiles().folder, "bench/");
    EXPECT_EQ(gang::ProgrammerFiles().program, "RV31K508_MP_Tool_Sim");
    EXPECT_EQ(quillet::gui::ReadWindowCommandLine(platform::Edition::Production, {"-reverse"}, out, err), -1);
    // Unlike -reverse, -platform needs a value, so standing last it is a usage error.
    EXPECT_EQ(quillet::gui::ReadWindowCommandLine(platform::Edition::Production, {"-platform"}, out, err),
              platform::kWindowUsageExit);
}

}  // namespace
