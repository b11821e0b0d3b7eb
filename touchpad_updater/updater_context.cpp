#include "touchpad_updater/updater_context.h"

#include "touchpad_updater/firmware_file.h"

#include "platform/ini/private_profile.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <utility>

namespace quillet {

UpdaterContext updaterContext;

void UpdaterContext::Reset() {
    exeFolder.clear();
    dumpFilePath.clear();
    vid = pid = 0;
    SetHandles(nullptr, nullptr);
    debug = 0;
    autoStart = 0;
    busy = 0;
    reportDelayMs = 0;
    retryCnt = 0;
}

void UpdaterContext::GetHandles(std::shared_ptr<hid::Device>& device, std::shared_ptr<hid::Device>& data) {
    std::lock_guard<std::mutex> lock(handleMutex);
    device = hDevice;
    data = hData;
}

void UpdaterContext::SetHandles(std::shared_ptr<hid::Device> device, std::shared_ptr<hid::Device> data) {
    std::shared_ptr<hid::Device> oldDevice, oldData;
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        oldDevice = std::exchange(hDevice, std::move(device));
        oldData = std::exchange(hData, std::move(data));
    }
    // The earlier handles close here, outside the lock.
}

int LoadConfig() {
    updaterContext.Reset();
    updaterContext.exeFolder = platform::CutToUtf16Units(platform::SettingsFolder("Quillet"), kMaxPath - 1);
    const std::string file = platform::CutToUtf16Units(updaterContext.exeFolder + "config.ini", kMaxPath - 1);
    using platform::ini::GetProfileInt;
    updaterContext.debug = GetProfileInt(file, "Device", "debug", 0);
    updaterContext.vid = static_cast<uint16_t>(GetProfileInt(file, "Device", "VID", 0));
    updaterContext.pid = static_cast<uint16_t>(GetProfileInt(file, "Device", "PID", 0));
    updaterContext.autoStart = GetProfileInt(file, "Device", "Auto", 0);
    updaterContext.reportDelayMs = GetProfileInt(file, "Device", "MS", 5);
    updaterContext.retryCnt = GetProfileInt(file, "Device", "RetryCnt", 5);
    return LocateFirmware();
}

}  // namespace quillet
