// The one process-wide record the updater's parts share, and the settings
// that fill it.
//
// LoadConfig fills updaterContext once at start-up from config.ini in the
// settings folder (platform::SettingsFolder); the window, FindDevice and the worker read it afterwards.
#pragma once

#include "platform/hid/hid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quillet {

// Paths are limited to 260 UTF-16 units including the terminator, as
// Windows buffers are: 259 units of text.
inline constexpr size_t kMaxPath = 260;

struct UpdaterContext {
    std::string exeFolder;     // settings folder (platform::SettingsFolder), ending with '/'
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
    int debug = 0;
    int autoStart = 0;
    std::atomic<int> busy{0};  // set when an update is requested, cleared by the worker when it ended
    int reportDelayMs = 0;
    int retryCnt = 0;

    // Empties every field and closes the stored handles.
    void Reset();
    // The stored handles, copied under the lock.
    void GetHandles(std::shared_ptr<hid::Device>& device, std::shared_ptr<hid::Device>& data);
    void SetHandles(std::shared_ptr<hid::Device> device, std::shared_ptr<hid::Device> data);
};

extern UpdaterContext updaterContext;

// Reads config.ini of the settings folder into updaterContext and locates the
// firmware file. Returns LocateFirmware's result (callers ignore it).
int LoadConfig();

}  // namespace quillet
