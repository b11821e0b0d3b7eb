#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SettingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("paths_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
    }
    void TearDown() override {
        platform::SetExecutablePathForTesting("");
        fs::remove_all(root_);
    }
    std::string Folder(const char* name) const { return (root_ / name).string() + "/"; }
    fs::path root_;
};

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

TEST_F(SettingsFolderTest, AnInstalledProgramUsesTheCreatedPerUserFolder) {
    ASSERT_FALSE(fs::exists("/usr/bin/config.ini"));
    platform::SetExecutablePathForTesting("/usr/bin/Prog");
    const std::string xdg = Folder("xdg");
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", xdg.c_str(), 1), 0);
    EXPECT_EQ(platform::SettingsFolder("Prog"), xdg + "Prog/");
    EXPECT_TRUE(fs::is_directory(xdg + "Prog"));
    EXPECT_EQ(platform::ConfigFilePath("Prog"), xdg + "Prog/config.ini");
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsFolderTest, APortableCopyKeepsItsFolder) {
    platform::SetExecutablePathForTesting((root_ / "bin" / "Prog").string());
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", Folder("xdg").c_str(), 1), 0);
    EXPECT_EQ(platform::SettingsFolder("Prog"), Folder("bin"));
    EXPECT_FALSE(fs::exists(root_ / "xdg"));
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
