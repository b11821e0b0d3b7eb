// The production settings in config.ini beside the executable, and the
// process-wide serial numbers of the sixteen slots.
//
// config.ini keys (sections "Firmware" and "Device"):
//   Firmware/Path                  HEX path (text, default empty)
//   Device/VID, Device/PID         decimal (defaults 1539, 40980)
//   Device/Serial number           decimal at exit; the dialog's text on OK
//   Device/serial number Increase  "1" or "0" (default 1)
//   Device/sensor direct           decimal list index 0..3 (default 0)
// Reads and writes run on the window thread and report no errors: a missing
// file gives the defaults, a failed write goes unnoticed (the bool results
// are there for tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gang {

constexpr int kSlotSerialCount = 16;

// Serial number of the next device of each slot; entry 0 is slot 1. Slot
// workers read and step it under slotLock; the window thread reads it
// without the lock only when no slot runs (settings dialog, exit), and
// seeds it at start-up before any run.
extern std::array<int32_t, kSlotSerialCount> slotSerial;

// The reserved serial numbers 0x0000, 0x1234, 0xAA55 and 0xFFFF, for a
// 16-bit value (what a device receives, what the dialog's fields parse to).
// The slot engine has its own IsReservedSerial for 32-bit slot numbers.
bool IsReservedSerial16(uint16_t serial);

// The settings the main window holds.
struct ProductionSettings {
    std::string firmwarePath;
    int deviceVid = 1539;    // 0x0603
    int devicePid = 40980;   // 0xA014
    bool autoIncrease = true;
    int sensorDirection = 0;  // 0..3: 0, 90, 180, 270 degrees
    int32_t serialBase = 1;   // "Serial number" read at start-up: slot n starts with serialBase + n - 1
};

// The values the settings dialog starts from.
struct DialogSettings {
    int vid = 1539;
    int pid = 40980;
    std::string serialText = "0001";
    int autoIncrease = 1;
    int sensorDirection = 0;
};

// The folder of the running executable (up to and including its last path
// separator) followed by "config.ini"; worked out anew at every call.
std::string ConfigFilePath();

// Start-up reads the file in two steps, at two moments.
enum class LoadStep {
    Firmware,  // "Path" into firmwarePath
    Device,    // VID, PID, "Serial number" into serialBase and seeding
               // slotSerial (slot n gets S + n - 1), "serial number
               // Increase", "sensor direct"
};
// autoIncrease follows the stored "serial number Increase" from start-up on.
void LoadSettings(ProductionSettings& settings, LoadStep step);

// VID and PID as integers, "Serial number" as text (at most 99 characters),
// the increase flag and the sensor direction; not the path.
DialogSettings LoadDialogSettings();

// Settings OK: writes Path, VID, PID, "Serial number" (the text as given),
// "serial number Increase" ("1"/"0") and "sensor direct", in that order.
bool StoreSettings(const std::string& firmwarePath, int vid, int pid, const std::string& serialText,
                   bool autoIncrease, int sensorDirection);

// Exit: writes "Serial number" as the decimal number given. The caller
// decides the value (slot 1's next number, or more when numbers beyond it
// were handed out this session).
bool StoreSerialNumber(int32_t serial);

}  // namespace gang
