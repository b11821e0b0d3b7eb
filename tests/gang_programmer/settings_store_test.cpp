/*
 * Checks how settings pass through config.ini: which file is chosen, what missing or odd values
 * read as, what bytes a store leaves behind and how a failed store is reported. The fixture points
 * the process-wide executable path at a scratch folder, and the store finds its config.ini from
 * that path. Tests write raw text with Put, load it through LoadBoth or the dialog load, and
 * compare the stored bytes through Get. Reserved serial numbers are checked separately, without
 * the fixture.
 */
#include "gang_programmer/settings/settings_store.h"
#include "tests/common/native_line_ends.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/paths.h"
#include "tests/common/scratch_folder.h"

using namespace gang;
namespace fs = std::filesystem;

namespace {

using testsupport::Native;

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetExecutablePathForTesting((dir_ / "RV31K508_MP_Tool").string());
        file_ = (dir_ / "config.ini").string();
    }
    // The override lives outside the fixture and would otherwise carry over into the next test in
    // the process.
    void TearDown() override { platform::SetExecutablePathForTesting(""); }
    void Put(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
    std::string Get() {
        std::ifstream in(file_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    ProductionSettings LoadBoth() {
        ProductionSettings s;
        // Sentinels that differ from the defaults, so a field that a load step leaves alone shows
        // up: DefaultsWithoutFile expects 1 for serialBase and would see -99.
        s.firmwarePath = "unset";
        s.deviceVid = s.devicePid = s.sensorDirection = -1;
        s.autoIncrease = false;
        s.serialBase = -99;
        store_.LoadSettings(s, LoadStep::Firmware);
        store_.LoadSettings(s, LoadStep::Device);
        return s;
    }
    // The slots' numbers the engine seeds from what was loaded.
    static SlotSerialTable Seeded(const ProductionSettings& s) {
        SlotSerialTable t{};
        SeedSlotSerials(t, s.serialBase);
        return t;
    }

    // Must stay above dir_, whose initializer calls Path() on it; members are built in the order
    // they are declared.
    testsupport::ScratchFolder scratch_{"settings_store_test"};
    fs::path dir_ = scratch_.Path();
    std::string file_;
    // Built before SetUp has set the executable path, so the store has to look its file up on each
    // call. FailedStoresAreReported needs the same when it moves the path under this store.
    SettingsStore store_;
};

TEST_F(SettingsStoreTest, ConfigFilePath) {
    EXPECT_EQ(ConfigFilePath(), (dir_ / "config.ini").string());
    // A writable folder of the executable holds the settings.
    fs::create_directories(dir_ / "mp tool.d" / "bin");
    platform::SetExecutablePathForTesting((dir_ / "mp tool.d" / "bin" / "RV31K508_MP_Tool").string());
    EXPECT_EQ(ConfigFilePath(), (dir_ / "mp tool.d" / "bin" / "config.ini").string());
#ifndef _WIN32
    // An installed one keeps them in the per-user folder named after the program.
    platform::SetExecutablePathForTesting("/usr/bin/RV31K508_MP_Tool");
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1), 0);
    EXPECT_EQ(ConfigFilePath(), (dir_ / "xdg" / "RV31K508_MP_Tool" / "config.ini").string());
    unsetenv("XDG_CONFIG_HOME");
#endif
    platform::SetExecutablePathForTesting("RV31K508_MP_Tool");
    EXPECT_EQ(ConfigFilePath(), "config.ini");
}

TEST_F(SettingsStoreTest, DefaultsWithoutFile) {
    const ProductionSettings s = LoadBoth();
    EXPECT_EQ(s.firmwarePath, "");
    EXPECT_EQ(s.deviceVid, 1539);
    EXPECT_EQ(s.devicePid, 40980);
    EXPECT_TRUE(s.autoIncrease);
    EXPECT_EQ(s.sensorDirection, 0);
    EXPECT_EQ(s.serialBase, 1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Seeded(s)[static_cast<size_t>(k)], k + 1);

    const DialogSettings d = store_.LoadDialogSettings();
    EXPECT_EQ(d.vid, 1539);
    EXPECT_EQ(d.pid, 40980);
    EXPECT_EQ(d.serialText, "0001");
    EXPECT_EQ(d.autoIncrease, 1);
    EXPECT_EQ(d.sensorDirection, 0);
    EXPECT_FALSE(fs::exists(file_));  // reading never creates it
}

TEST_F(SettingsStoreTest, LoadsStoredValues) {
    // Windows line ends: the carriage return must not end up in a value, or the path comparison
    // below would fail.
    Put("[Firmware]\r\nPath=C:\\fw\\mouse.hex\r\n[Device]\r\nVID=1234\r\nPID=5678\r\nSerial number=100\r\n"
        "serial number Increase=0\r\nsensor direct=3\r\n");
    ProductionSettings s = LoadBoth();
    EXPECT_EQ(s.firmwarePath, "C:\\fw\\mouse.hex");
    EXPECT_EQ(s.deviceVid, 1234);
    EXPECT_EQ(s.devicePid, 5678);
    EXPECT_FALSE(s.autoIncrease);  // the stored flag governs from start-up on
    EXPECT_EQ(s.sensorDirection, 3);
    EXPECT_EQ(s.serialBase, 100);
    EXPECT_EQ(Seeded(s)[0], 100);
    EXPECT_EQ(Seeded(s)[15], 115);

    const DialogSettings d = store_.LoadDialogSettings();
    EXPECT_EQ(d.vid, 1234);
    EXPECT_EQ(d.pid, 5678);
    EXPECT_EQ(d.serialText, "100");
    EXPECT_EQ(d.autoIncrease, 0);
    EXPECT_EQ(d.sensorDirection, 3);
}

// A device only knows direction codes 1..4: any other stored index reads
// as the default.
TEST_F(SettingsStoreTest, SensorDirectionOutOfRangeIsTheDefault) {
    // Stored indexes 0..3 stand for codes 1..4, so 3 is the last one kept and 4 already reads as
    // 0. The last two rows hold text that is no number and a number too large for a 32-bit int.
    const struct {
        const char* stored;
        int read;
    } cases[] = {{"0", 0}, {"3", 3}, {"4", 0}, {"7", 0}, {"-1", 0}, {"2147483647", 0}, {"x", 0}, {"99999999999", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Put(std::string("[Device]\nsensor direct=") + c.stored + "\n");
        EXPECT_EQ(LoadBoth().sensorDirection, c.read);
        EXPECT_EQ(store_.LoadDialogSettings().sensorDirection, c.read);
    }
}

TEST_F(SettingsStoreTest, StepsReadOnlyTheirKeys) {
    Put("[Firmware]\nPath=/fw/a.hex\n[Device]\nVID=5\nSerial number=40\n");
    ProductionSettings s;
    s.serialBase = -99;
    store_.LoadSettings(s, LoadStep::Firmware);
    EXPECT_EQ(s.firmwarePath, "/fw/a.hex");
    EXPECT_EQ(s.deviceVid, 1539);
    EXPECT_EQ(s.serialBase, -99);
    s.firmwarePath = "kept";
    store_.LoadSettings(s, LoadStep::Device);
    EXPECT_EQ(s.firmwarePath, "kept");
    EXPECT_EQ(s.deviceVid, 5);
    EXPECT_EQ(s.serialBase, 40);
}

TEST_F(SettingsStoreTest, ValueTable) {
    // Slot 16 is the base plus 15: " 0012 " is trimmed and read as decimal 12, giving 27, and
    // 2147483647 wraps around to -2147483634 instead of stopping at the top. Text that is no
    // number reads as 0, and the flag is on for -1, 1 and 2 alike. The dialog text loses only its
    // outer blanks.
    const struct {
        const char* serial;
        const char* increase;
        int slot1, slot16;
        bool autoIncrease;
        const char* dialogText;
    } cases[] = {
        {"abc", "abc", 0, 15, false, "abc"},
        {"-5", "-1", -5, 10, true, "-5"},
        {" 0012 ", "2", 12, 27, true, "0012"},
        {"2147483647", "1", 2147483647, -2147483647 - 1 + 14, true, "2147483647"},
        {"0x10", "0", 16, 31, false, "0x10"},  // "0x" reads hexadecimal
    };
    for (const auto& c : cases) {
        Put(std::string("[Device]\nSerial number=") + c.serial + "\nserial number Increase=" + c.increase + "\n");
        const ProductionSettings s = LoadBoth();
        EXPECT_EQ(s.serialBase, c.slot1) << c.serial;
        EXPECT_EQ(Seeded(s)[0], c.slot1) << c.serial;
        EXPECT_EQ(Seeded(s)[15], c.slot16) << c.serial;
        EXPECT_EQ(s.autoIncrease, c.autoIncrease) << c.increase;
        EXPECT_EQ(store_.LoadDialogSettings().serialText, c.dialogText);
    }
    // Overlong text is cut, not refused: 150 digits come back as 99, and 300 path characters as
    // 259.
    Put("[Device]\nSerial number=" + std::string(150, '7') + "\n");
    EXPECT_EQ(store_.LoadDialogSettings().serialText, std::string(99, '7'));
    Put("[Firmware]\nPath=" + std::string(300, 'p') + "\n");
    EXPECT_EQ(LoadBoth().firmwarePath, std::string(259, 'p'));
}

TEST_F(SettingsStoreTest, StoreSettingsWritesAllKeysInOrder) {
    // The direction 7 is written unchanged although a later load would read it as 0; the range is
    // applied on reading.
    EXPECT_TRUE(store_.StoreSettings("/home/op/固件.hex", 1539, 40980, "0001", true, 7));
    EXPECT_EQ(Get(), Native("[Firmware]\nPath=/home/op/固件.hex\n\n[Device]\nVID=1539\nPID=40980\nSerial number=0001\n"
                            "serial number Increase=1\nsensor direct=7\n"));
    // A second OK rewrites every key in place; an empty path is written too.
    EXPECT_TRUE(store_.StoreSettings("", 0x2345, 0, "12x", false, 2));
    // Numbers are stored in decimal (0x2345 is 9029), and the serial text goes in unparsed, so 12x
    // stays 12x.
    EXPECT_EQ(Get(), Native("[Firmware]\nPath=\n\n[Device]\nVID=9029\nPID=0\nSerial number=12x\n"
                            "serial number Increase=0\nsensor direct=2\n"));
}

TEST_F(SettingsStoreTest, SerialNumberAtExit) {
    // A first start that never confirms the settings leaves only this key.
    EXPECT_TRUE(store_.StoreSerialNumber(17));
    EXPECT_EQ(Get(), Native("[Device]\nSerial number=17\n"));
    EXPECT_TRUE(store_.StoreSerialNumber(-3));
    EXPECT_EQ(Get(), Native("[Device]\nSerial number=-3\n"));
}

TEST_F(SettingsStoreTest, SettingsOkThenExit) {
    Put("[Device]\nSerial number=100\n");
    EXPECT_EQ(LoadBoth().serialBase, 100);
    const DialogSettings d = store_.LoadDialogSettings();
    store_.StoreSettings("/fw/a.hex", d.vid, d.pid, d.serialText, d.autoIncrease != 0, d.sensorDirection);
    EXPECT_EQ(LoadBoth().serialBase, 100);  // OK does not touch the serial numbers
    store_.StoreSerialNumber(116);          // slot 1 programmed a device, stepping by 16
    // Serial number keeps its place, the missing Device keys follow it, and the new Firmware
    // section goes to the end. The text is not passed through Native, as the file was put down
    // with bare newlines.
    EXPECT_EQ(Get(),
              "[Device]\nSerial number=116\nVID=1539\nPID=40980\nserial number Increase=1\nsensor direct=0\n"
              "\n[Firmware]\nPath=/fw/a.hex\n");
    EXPECT_EQ(LoadBoth().serialBase, 116);
}

// Every way a store can fail is reported, and the file keeps what it held.
TEST_F(SettingsStoreTest, FailedStoresAreReported) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const std::string& file)> breakIt;
        bool failingWriter = false;
    };
    // The injected writer reports failure without touching the file, so this case fails below the
    // store while path and permissions are in order.
    const SettingsStore failing(
        [](const std::string&, const std::string&, const std::string&, const std::string&) { return false; });
    const Case cases[] = {
        {"read-only file", [](const fs::path&, const std::string& f) { fs::permissions(f, fs::perms::owner_read); }},
        // A folder that cannot hold the file, also for a privileged user.
        {"folder is not a folder",
         [](const fs::path& d, const std::string&) {
             std::ofstream(d / "plain") << "x";
             platform::SetExecutablePathForTesting((d / "plain" / "RV31K508_MP_Tool").string());
#ifndef _WIN32
             // Nor may the per-user folder stand in for it.
             setenv("XDG_CONFIG_HOME", (d / "plain" / "config").c_str(), 1);
#endif
         }},
        {"the INI layer fails to write", [](const fs::path&, const std::string&) {}, true},
    };
    // Copied before the loop because setenv may invalidate the pointer getenv returned; afterwards
    // xdg serves only to tell whether the variable was set.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("[Device]\nSerial number=40\n");
        c.breakIt(dir_, file_);
        const SettingsStore& broken = c.failingWriter ? failing : store_;
        EXPECT_FALSE(broken.StoreSerialNumber(41));
        EXPECT_FALSE(broken.StoreSettings("/fw/a.hex", 1, 2, "0003", true, 0));
        // Path and variable go back before the retry below. Get is not affected by either, since
        // it reads file_, fixed in SetUp.
        platform::SetExecutablePathForTesting((dir_ / "RV31K508_MP_Tool").string());
#ifndef _WIN32
        if (xdg)
            setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
#endif
        EXPECT_EQ(Get(), "[Device]\nSerial number=40\n");
        // The retry and the next round's Put both need to write this file again.
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(store_.StoreSerialNumber(41)) << "works again once the cause is gone";
    }
}

TEST(ReservedSerials, Table) {
    // Four exact values are reserved; the second list takes their neighbours and the byte-swapped
    // 0x3412 and 0x55AA, so a range test or a wrong byte order would fail.
    for (uint16_t v : {0x0000, 0x1234, 0xAA55, 0xFFFF}) EXPECT_TRUE(IsReservedSerial16(v)) << v;
    for (uint16_t v : {0x0001, 0x1233, 0x1235, 0xAA54, 0xAA56, 0xFFFE, 0x3412, 0x55AA})
        EXPECT_FALSE(IsReservedSerial16(v)) << v;
}

}  // namespace
