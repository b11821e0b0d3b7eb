// The record the updater's parts share, and the settings that fill it.
//
// LoadConfig fills a Quillet's context once at start-up from config.ini in
// the updater's folder (Quillet::files()); the window, FindDevice and the
// worker read it afterwards.
#pragma once

#include "platform/hid/hid.h"
#include "platform/ini/profile_text.h"
#include "platform/paths.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillet {

// The programs' names in log lines, and their per-user folders' names.
inline constexpr const char* kProgramName = "Quillet";
inline constexpr const char* kSimProgramName = "QuilletSim";

// Where an edition of the updater keeps its files: config.ini, the .dump
// firmware file and logs/. Quillet's by the settings-folder rule, or
// QuilletSim's for the simulated edition, never Quillet's. Worked out anew at
// every call; creates nothing. The window, quillet-cli and their --version
// all take it from here.
platform::ProgramFiles UpdaterFiles(platform::Edition edition);

// Paths are limited to 260 UTF-16 units including the terminator, as
// Windows buffers are: 259 units of text.
inline constexpr size_t kMaxPath = 260;

struct UpdaterContext {
    // Where config.ini and the .dump file are looked for, ending with a
    // separator: the executable's folder when that holds them (a portable
    // copy), else the per-user settings folder.
    std::string filesFolder;
    std::string dumpFilePath;  // firmware image file; empty when none was found
    uint16_t vid = 0;
    uint16_t pid = 0;
    // The two collections of the touchpad as the last FindDevice left them.
    // Owning: replacing one closes the earlier handle (a transfer that still
    // holds a copy keeps it open until it ends). Guarded by handleMutex, since
    // the worker copies them when a transfer starts.
    std::shared_ptr<hid::Device> hDevice;
    std::shared_ptr<hid::Device> hData;
    std::mutex handleMutex;
    bool autoStart = false;
    std::atomic<bool> busy{false};  // set when an update is requested, cleared by the worker when it ended
    int reportDelayMs = 0;
    int retryCnt = 0;

    // Empties every field and closes the stored handles.
    void Reset();
    // The stored handles, copied under the lock.
    void GetHandles(std::shared_ptr<hid::Device>& device, std::shared_ptr<hid::Device>& data);
    void SetHandles(std::shared_ptr<hid::Device> device, std::shared_ptr<hid::Device> data);
};

class DebugLog;
class Quillet;

// config.ini, section "Device": each key's default, and the ranges a value
// must lie in. A value out of its range or not a whole number (decimal, or
// hexadecimal after "0x") gives the default, with a debug log line.
constexpr int kDefaultDebug = 0;          // "debug": any number, nonzero turns the debug log on
constexpr int kDefaultVid = 0;            // "VID": 0..0xFFFF
constexpr int kDefaultPid = 0;            // "PID": 0..0xFFFF
constexpr int kDefaultAuto = 0;           // "Auto": any number, nonzero starts by itself
constexpr int kDefaultReportDelayMs = 5;  // "MS": 0..kMaxReportDelayMs
constexpr int kMaxReportDelayMs = 1000;   // a second per report already makes an update take hours
constexpr int kDefaultRetryCnt = 5;       // "RetryCnt": 0..kMaxRetryCnt (below 1 acts as 1)
constexpr int kMaxRetryCnt = 100;

// One key of the "Device" section of a config.ini's bytes by the rule above
// (a missing or empty key gives the default without a log line).
int ReadConfigValue(const platform::ini::ProfileText& config, const char* key, int defaultValue, long long low,
                    long long high, const DebugLog& debugLog);

// The "Device" values of a config.ini's bytes into the updater's context
// and debug log (debug first: the lines about the other keys need it).
void ApplyConfigText(Quillet& quillet, std::string_view bytes);

// Empties the updater's context, reads config.ini of its files into it and
// locates the firmware file. Returns LocateFirmware's result (callers
// ignore it).
bool LoadConfig(Quillet& quillet);

}  // namespace quillet
