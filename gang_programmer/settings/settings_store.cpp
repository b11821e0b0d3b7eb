/*
 * Keeps the programmer's settings in an INI file and decides which file that is. The edition and
 * folder are process-wide state behind a mutex; ProgrammerFiles turns them into paths, and each
 * load or store asks it again, so UseProgrammerFiles has to run before the first access to take
 * effect there. Reads go straight to the INI layer with a default per key, while writes all pass
 * through one replaceable function whose result travels back to the caller.
 */
#include "gang_programmer/settings/settings_store.h"

#include "platform/ini/private_profile.h"
#include "platform/paths.h"

#include <filesystem>
#include <mutex>

namespace gang {

namespace {

const char kFirmware[] = "Firmware";
const char kDevice[] = "Device";
const char kPath[] = "Path";
const char kVid[] = "VID";
const char kPid[] = "PID";
const char kSerialNumber[] = "Serial number";
const char kIncrease[] = "serial number Increase";
const char kSensor[] = "sensor direct";

constexpr size_t kPathChars = 259;
constexpr size_t kSerialTextChars = 99;

// Guards the two variables below, which are changed and read as a pair.
std::mutex editionMutex;
platform::Edition edition = platform::Edition::Production;
std::string simulatedFolder;

}  // namespace

// An empty writer selects the INI layer's own function, so Write can call writer_ without testing
// it.
SettingsStore::SettingsStore(ProfileWriter writer) : writer_(std::move(writer)) {
    if (!writer_) writer_ = platform::ini::WriteProfileString;
}

bool SettingsStore::Write(const std::string& file, const char* section, const char* key,
                          const std::string& value) const {
    // The per-user folder is made by the first write, not by looking at it.
    platform::MakeProgramFolder(ProgrammerFiles());
    return writer_(file, section, key, value);
}

// The sum is done unsigned because signed overflow is undefined: base 2147483647 gives slot 1 that
// number and slot 2 -2147483648.
void SeedSlotSerials(SlotSerialTable& table, int32_t base) {
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(k));
}

platform::ProgramFiles ProgrammerFiles() {
    platform::Edition chosen;
    std::string folder;
    {
        // Held only while copying; the path work below runs on the copies.
        std::lock_guard<std::mutex> lock(editionMutex);
        chosen = edition;
        folder = simulatedFolder;
    }
    if (chosen == platform::Edition::Production) return platform::ProgramFilesOf(kProgramName, chosen);
    if (folder.empty()) return platform::ProgramFilesOf(kSimProgramName, chosen);
    const char last = folder.back();
    // A folder given as "demo" gets a separator appended, one already ending in a slash stays as
    // it is. The cast is needed where the path character type is wide.
    if (last != '/' && last != '\\') folder += static_cast<char>(std::filesystem::path::preferred_separator);
    return {kSimProgramName, folder, chosen};
}

void UseProgrammerFiles(platform::Edition chosen, const std::string& folder) {
    std::lock_guard<std::mutex> lock(editionMutex);
    edition = chosen;
    // Production drops the folder, so an earlier demo folder cannot linger.
    simulatedFolder = chosen == platform::Edition::Simulated ? folder : std::string();
}

std::string ConfigFilePath() { return ProgrammerFiles().configFile(); }

void SettingsStore::LoadSettings(ProductionSettings& settings, LoadStep step) const {
    namespace ini = platform::ini;
    const std::string file = ConfigFilePath();
    // Each step fills its own fields and leaves the other step's untouched.
    if (step == LoadStep::Firmware) {
        settings.firmwarePath = ini::GetProfileString(file, kFirmware, kPath, "", kPathChars);
        return;
    }
    settings.deviceVid = ini::GetProfileInt(file, kDevice, kVid, kDefaultDeviceVid);
    settings.devicePid = ini::GetProfileInt(file, kDevice, kPid, kDefaultDevicePid);
    const int base = ini::GetProfileInt(file, kDevice, kSerialNumber, kDefaultSerialNumber);
    settings.serialBase = base;
    settings.autoIncrease = ini::GetProfileInt(file, kDevice, kIncrease, kDefaultAutoIncrease) != 0;
    settings.sensorDirection =
        SensorDirectionOrDefault(ini::GetProfileInt(file, kDevice, kSensor, kDefaultSensorDirection));
}

DialogSettings SettingsStore::LoadDialogSettings() const {
    namespace ini = platform::ini;
    const std::string file = ConfigFilePath();
    DialogSettings s;
    s.vid = ini::GetProfileInt(file, kDevice, kVid, kDefaultDeviceVid);
    s.pid = ini::GetProfileInt(file, kDevice, kPid, kDefaultDevicePid);
    // Read as text, so leading zeros as in "0001" reach the dialog.
    s.serialText = ini::GetProfileString(file, kDevice, kSerialNumber, kDefaultSerialText, kSerialTextChars);
    s.autoIncrease = ini::GetProfileInt(file, kDevice, kIncrease, kDefaultAutoIncrease);
    s.sensorDirection = SensorDirectionOrDefault(ini::GetProfileInt(file, kDevice, kSensor, kDefaultSensorDirection));
    return s;
}

bool SettingsStore::StoreSettings(const std::string& firmwarePath, int vid, int pid, const std::string& serialText,
                                  bool autoIncrease, int sensorDirection) const {
    // Worked out once, so all six keys go to the same file.
    const std::string file = ConfigFilePath();
    // Every key on every OK; a failed write does not stop the others.
    bool ok = Write(file, kFirmware, kPath, firmwarePath);
    // Unlike &&, &= still evaluates its right side after a failure, and ok then stays false.
    ok &= Write(file, kDevice, kVid, std::to_string(vid));
    ok &= Write(file, kDevice, kPid, std::to_string(pid));
    ok &= Write(file, kDevice, kSerialNumber, serialText);
    ok &= Write(file, kDevice, kIncrease, autoIncrease ? "1" : "0");
    ok &= Write(file, kDevice, kSensor, std::to_string(sensorDirection));
    return ok;
}

// Replaces the dialog's text with plain decimal: after "0001", storing 2 leaves "2".
bool SettingsStore::StoreSerialNumber(int32_t serial) const {
    return Write(ConfigFilePath(), kDevice, kSerialNumber, std::to_string(serial));
}

}  // namespace gang
