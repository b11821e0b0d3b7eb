/*
 * Checks where a program keeps its settings, beside its executable or in a folder of the user's
 * own, and how that folder is made and first filled. The tests of the choice itself pass in tables
 * of facts, so they need no folder that is really read-only. The others set the executable's path
 * and XDG_CONFIG_HOME, or name the folders directly, and then look at the disk. The path and the
 * variable belong to the whole process, so these tests must not run side by side in one process.
 */
#include "platform/paths.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SettingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_ / "bin"); }
    // Runs after a failed assertion too, so a path set by one test does not stay in force for the
    // next.
    void TearDown() override { platform::SetExecutablePathForTesting(""); }
    // Folder names end in a slash here because file names are appended to them directly.
    std::string Folder(const char* name) const { return (root_ / name).string() + "/"; }
    testsupport::ScratchFolder scratch_{"paths_test"};
    // Initialised from scratch_, so it must stay declared after it: members are built in the order
    // of declaration.
    fs::path root_ = scratch_.Path();
};

// A folder is kept if it is writable or already holds config.ini; otherwise the choice goes to
// XDG_CONFIG_HOME, then HOME, then back to the executable's folder.
TEST_F(SettingsFolderTest, ChoosesBetweenTheExecutablesFolderAndThePerUserOne) {
    const std::string bin = Folder("bin");
    const std::string withConfig = Folder("portable");
    fs::create_directories(withConfig);
    std::ofstream(withConfig + "config.ini") << "[Device]\n";
    struct Case {
        const char* what;
        platform::SettingsLookup lookup;
        std::string expected;
    };
    // A lookup holds the executable's folder, whether it is writable, XDG_CONFIG_HOME and HOME.
    // For example {bin, false, "/x/cfg/", "/home/u"} gives "/x/cfg/Prog/", with the slash not
    // doubled.
    const Case cases[] = {
        {"writable folder", {bin, true, "/x/cfg", "/home/u"}, bin},
        {"read-only folder with config.ini", {withConfig, false, "/x/cfg", "/home/u"}, withConfig},
        {"read-only folder: XDG_CONFIG_HOME", {bin, false, "/x/cfg", "/home/u"}, "/x/cfg/Prog/"},
        {"XDG_CONFIG_HOME with a slash", {bin, false, "/x/cfg/", "/home/u"}, "/x/cfg/Prog/"},
        {"XDG_CONFIG_HOME unset: ~/.config", {bin, false, "", "/home/u"}, "/home/u/.config/Prog/"},
        {"relative XDG_CONFIG_HOME is ignored", {bin, false, "cfg", "/home/u/"}, "/home/u/.config/Prog/"},
        {"no XDG_CONFIG_HOME, no HOME", {bin, false, "", ""}, bin},
        {"unknown executable folder", {"", false, "/x/cfg", "/home/u"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ChooseSettingsFolder(c.lookup, "Prog"), c.expected) << c.what;
}

// The same facts as for the settings folder, but neither a writable folder nor a config.ini beside
// the program wins here.
TEST_F(SettingsFolderTest, ADemoNeverKeepsItsFilesBesideItself) {
    const std::string bin = Folder("bin");
    const std::string withConfig = Folder("portable");
    fs::create_directories(withConfig);
    std::ofstream(withConfig + "config.ini") << "[Device]\n";
    // The last resort when the environment names no folder, where the production choice would fall
    // back to the executable's own.
    const std::string temp = (fs::temp_directory_path() / "ProgSim").string() + "/";
    struct Case {
        const char* what;
        platform::SettingsLookup lookup;
        std::string expected;
    };
    const Case cases[] = {
        {"writable folder", {bin, true, "/x/cfg", "/home/u"}, "/x/cfg/ProgSim/"},
        {"installed defaults beside it", {withConfig, false, "/x/cfg", "/home/u"}, "/x/cfg/ProgSim/"},
        {"installed under /usr", {"/usr/lib/tools/ProgSim/", false, "", "/home/u"}, "/home/u/.config/ProgSim/"},
        {"no XDG_CONFIG_HOME, no HOME", {bin, true, "", ""}, temp},
        {"unknown executable folder", {"", false, "/x/cfg", "/home/u"}, "/x/cfg/ProgSim/"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ChooseDemoFolder(c.lookup, "ProgSim"), c.expected) << c.what;
}

TEST_F(SettingsFolderTest, AnInstalledProgramUsesThePerUserFolderAndOnlyAWriterMakesIt) {
    // A config.ini there would make /usr/bin count as a portable folder and change the answer
    // below.
    ASSERT_FALSE(fs::exists("/usr/bin/config.ini"));
    platform::SetExecutablePathForTesting("/usr/bin/Prog");
    const std::string xdg = Folder("xdg");
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", xdg.c_str(), 1), 0);
    const platform::ProgramFiles files = platform::ProgramFilesOf("Prog", platform::Edition::Production);
    EXPECT_EQ(files.ConfigFile(), xdg + "Prog/config.ini");
    EXPECT_EQ(files.LogFolder(), xdg + "Prog/logs/");
    // Working out the names must leave the disk alone; MakeProgramFolder then creates the missing
    // parent as well.
    EXPECT_FALSE(fs::exists(xdg));
    EXPECT_TRUE(platform::MakeProgramFolder(files));
    EXPECT_TRUE(fs::is_directory(xdg + "Prog"));
    // The demo of the same name stays apart.
    EXPECT_EQ(platform::ProgramFilesOf("ProgSim", platform::Edition::Simulated).folder, xdg + "ProgSim/");
    unsetenv("XDG_CONFIG_HOME");
}

// XDG_CONFIG_HOME is set, yet the writable folder beside the executable wins and nothing is
// created under the variable's folder.
TEST_F(SettingsFolderTest, APortableCopyKeepsItsFolder) {
    platform::SetExecutablePathForTesting((root_ / "bin" / "Prog").string());
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", Folder("xdg").c_str(), 1), 0);
    EXPECT_EQ(platform::ProgramFilesOf("Prog", platform::Edition::Production).folder, Folder("bin"));
    EXPECT_FALSE(fs::exists(root_ / "xdg"));
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsFolderTest, AFirstStartSeedsTheDemosFolderFromTheInstalledDefaults) {
    const std::string defaults = Folder("bin");
    std::ofstream(defaults + "config.ini") << "[Device]\nVID=1\n";
    std::ofstream(defaults + "demo.dump") << "image";
    std::ofstream(defaults + "notes.txt") << "not a default";
    const platform::ProgramFiles files{"ProgSim", Folder("home"), platform::Edition::Simulated};
    // config.ini is copied without being listed; other files need a listed extension, so demo.dump
    // goes along and notes.txt does not.
    ASSERT_TRUE(platform::SeedProgramFolder(files, defaults, {".dump"}));
    std::ifstream config(files.ConfigFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(config), {}), "[Device]\nVID=1\n");
    EXPECT_TRUE(fs::exists(files.folder + "demo.dump"));
    EXPECT_FALSE(fs::exists(files.folder + "notes.txt"));
    // Later starts keep what the user changed.
    std::ofstream(files.ConfigFile()) << "[Device]\nVID=2\n";
    // The defaults still hold demo.dump, so its absence after the second call shows that a deleted
    // file is not brought back.
    fs::remove(files.folder + "demo.dump");
    ASSERT_TRUE(platform::SeedProgramFolder(files, defaults, {".dump"}));
    std::ifstream again(files.ConfigFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "[Device]\nVID=2\n");
    EXPECT_FALSE(fs::exists(files.folder + "demo.dump"));
}

}  // namespace
