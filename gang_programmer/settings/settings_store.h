// The production settings in the program's config.ini (ProgrammerFiles()).
//
// config.ini keys (sections "Firmware" and "Device"):
//   Firmware/Path                  HEX path (text, default empty)
//   Device/VID, Device/PID         decimal (defaults kDefaultDeviceVid, kDefaultDevicePid)
//   Device/Serial number           decimal at exit; the dialog's text on OK
//   Device/serial number Increase  "1" or "0" (default 1)
//   Device/sensor direct           decimal list index 0..3 (default 0)
// The defaults below are the ones a missing key gives.
// A missing file gives the defaults. Writes report failure (read-only file
// or folder, disk full): the callers show it, and a failed write-ahead of
// the serial number stops numbering (serial_allocator.h). Reads and writes
// run on the window thread, the serial number's write-ahead on a slot worker
// holding the slot lock.
//
// One SettingsStore per process: the window, the command line and the tests
// make it and hand it to whatever reads or writes the file.
#pragma once

#include "platform/paths.h"
#include "platform/records/serial_numbers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace gang {

// The programs' names in log lines, and their per-user folders' names.
inline constexpr const char* kProgramName = "RV31K508_MP_Tool";
inline constexpr const char* kSimProgramName = "RV31K508_MP_Tool_Sim";

// Where this process's programmer keeps its files: config.ini (settings and
// serial numbers) and logs/. RV31K508_MP_Tool's by the settings-folder rule,
// or RV31K508_MP_Tool_Sim's once a demo chose the simulated edition. Worked
// out anew at every call; creates nothing. The windows, the command lines and
// their --version all take it from here.
platform::ProgramFiles ProgrammerFiles();

// The demos call this first: from then on ProgrammerFiles() names
// RV31K508_MP_Tool_Sim's files (in `folder` when not empty: the demo's work
// folder), never the real program's. Tests set it back to Production.
void UseProgrammerFiles(platform::Edition edition, const std::string& folder = {});

// The number of slots, and so of serial numbers (the slot engine's SlotCount).
constexpr int kSlotSerialCount = 16;

// The application-mode ids that enumeration sends the enter-ISP request to.
constexpr int kDefaultDeviceVid = 0x0603;  // 1539
constexpr int kDefaultDevicePid = 0xA014;  // 40980
constexpr int kDefaultSerialNumber = 1;
constexpr const char* kDefaultSerialText = "0001";  // what the dialog shows without a stored number
constexpr int kDefaultAutoIncrease = 1;
constexpr int kDefaultSensorDirection = 0;

// Serial number of the next device of each slot; entry 0 is slot 1.
using SlotSerialTable = std::array<int32_t, kSlotSerialCount>;

// Slot k (from 0) takes base + k; the sum wraps instead of overflowing.
void SeedSlotSerials(SlotSerialTable& table, int32_t base);

// The reserved serial numbers, for a 16-bit value (what a device receives,
// what the dialog's fields parse to): the one list in platform/records,
// which the slot engine's serial allocator compares the low 16 bits of its
// numbers with.
using records::IsReservedSerial16;

// A stored "sensor direct" outside 0..3 is the default: a device only knows
// the direction codes 1..4.
inline int SensorDirectionOrDefault(int index) { return index >= 0 && index <= 3 ? index : kDefaultSensorDirection; }

// The settings the main window holds.
struct ProductionSettings {
    std::string firmwarePath;
    int deviceVid = kDefaultDeviceVid;
    int devicePid = kDefaultDevicePid;
    bool autoIncrease = kDefaultAutoIncrease != 0;
    int sensorDirection = kDefaultSensorDirection;  // 0..3: 0, 90, 180, 270 degrees
    // "Serial number" read at start-up: slot n starts with serialBase + n - 1.
    int32_t serialBase = kDefaultSerialNumber;
};

// The values the settings dialog starts from.
struct DialogSettings {
    int vid = kDefaultDeviceVid;
    int pid = kDefaultDevicePid;
    std::string serialText = kDefaultSerialText;
    int autoIncrease = kDefaultAutoIncrease;
    int sensorDirection = kDefaultSensorDirection;
};

// ProgrammerFiles().configFile().
std::string ConfigFilePath();

// Start-up reads the file in two steps, at two moments.
enum class LoadStep {
    Firmware,  // "Path" into firmwarePath
    Device,    // VID, PID, "Serial number" into serialBase (the engine
               // seeds the slots from it: slot n gets S + n - 1), "serial
               // number Increase", "sensor direct"
};

class SettingsStore {
public:
    // Every write goes through one function: WriteProfileString of the INI
    // layer, or one a test gives that fails. Called from any thread.
    using ProfileWriter = std::function<bool(const std::string& file, const std::string& section,
                                             const std::string& key, const std::string& value)>;
    explicit SettingsStore(ProfileWriter writer = {});

    // autoIncrease follows the stored "serial number Increase" from start-up on.
    void LoadSettings(ProductionSettings& settings, LoadStep step) const;

    // VID and PID as integers, "Serial number" as text (at most 99
    // characters), the increase flag and the sensor direction; not the path.
    DialogSettings LoadDialogSettings() const;

    // Settings OK: writes Path, VID, PID, "Serial number" (the text as
    // given), "serial number Increase" ("1"/"0") and "sensor direct", in that
    // order.
    bool StoreSettings(const std::string& firmwarePath, int vid, int pid, const std::string& serialText,
                       bool autoIncrease, int sensorDirection) const;

    // Exit, and the write-ahead of every number a run takes: writes "Serial
    // number" as the decimal number given. The caller decides the value
    // (slot 1's next number, or more when numbers beyond it were handed out
    // this session).
    bool StoreSerialNumber(int32_t serial) const;

private:
    bool Write(const std::string& file, const char* section, const char* key, const std::string& value) const;

    ProfileWriter writer_;
};

}  // namespace gang
