/*
 * Holds the process-wide updater record and the services behind it: log sink, HID backend and
 * clock. LoadConfig empties the record, sets the executable's folder, reads the settings and then
 * searches that folder for the firmware file, so the folder must be set before the search. The
 * handles, the sink and the services each have their own mutex, held just long enough to copy or
 * swap a shared pointer or function. Callers then work on their own copy, without the lock.
 */
#include "touchpad_updater/updater_config.h"

#include "platform/ini/private_profile.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/win/utf16.h"

#include <io.h>
// <windows.h> names its own win.ini functions like ours, as macros.
#undef GetProfileString
#undef GetProfileInt
#undef WriteProfileString
#else
#include <unistd.h>
#endif

namespace quillet {

UpdaterContext updaterContext;

namespace {

std::mutex sinkMutex;
DebugLogSink debugSink;

// Guards the backend, the clock and spinMargin together. The clock is never null: it starts as the
// real clock, and SetUpdaterClock puts that back when given null.
std::mutex servicesMutex;
std::shared_ptr<hid::Backend> backend;
std::shared_ptr<platform::Clock> clock = platform::realClock();
// Long enough to cover the usual lateness of a timer wake-up, short enough
// that the spin stays a small share of a 5 ms pause.
platform::Duration spinMargin{300};



}  // namespace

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

// Both are copied under one lock, so the pair comes from the same SetHandles call and never mixes
// an old device with a new one.
void UpdaterContext::GetHandles(std::shared_ptr<hid::Device>& device, std::shared_ptr<hid::Device>& data) {
    std::lock_guard<std::mutex> lock(handleMutex);
    device = hDevice;
    data = hData;
}

void UpdaterContext::SetHandles(std::shared_ptr<hid::Device> device, std::shared_ptr<hid::Device> data) {
    // Declared outside the inner block so that they outlive the lock; a slow close then cannot
    // hold up GetHandles.
    std::shared_ptr<hid::Device> oldDevice, oldData;
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        oldDevice = std::exchange(hDevice, std::move(device));
        oldData = std::exchange(hData, std::move(data));
    }
    // The earlier handles close here, outside the lock.
}

void SetDebugLogSink(DebugLogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    debugSink = std::move(sink);
}

void WriteToStandardError(const std::string& text) {
    std::string line = text;
    // Empty text becomes a lone line end; back() needs the empty() test before it.
    if (line.empty() || line.back() != '\n') line += '\n';
    // One write, so lines of different threads never interleave.
#ifdef _WIN32
    [[maybe_unused]] const int n = ::_write(2, line.data(), static_cast<unsigned>(line.size()));
#else
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
#endif
}

void DebugLog(const char* format, ...) {
    if (!updaterContext.debug || !format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf uses up the argument list it is given, so the measuring pass takes the copy and
    // the formatting pass below takes args.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // Zero or a negative result (a format error) leaves text empty, and the empty text still goes
    // on to the sink.
    if (n > 0) {
        // One more than n for the terminator, which the assign below leaves out.
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    text = platform::CutToUtf16Units(text, 511);
    // The sink is copied under the lock and called after it, so a sink may itself call
    // SetDebugLogSink without deadlocking.
    DebugLogSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sink = debugSink;
    }
    if (sink)
        sink(text);
    else
#ifdef _WIN32
        OutputDebugStringW(platform::win::Utf8ToWide(text).c_str());
#else
        WriteToStandardError(text);
#endif
}

// A folder of more than 256 UTF-16 units, or one that cannot be listed, leaves `out` untouched.
// The extension runs from the last dot: "a.b.dump" matches ".dump", a file named "dump" does not.
void FindFileByExtension(const std::string& folder, const std::string& extension, std::string& out) {
    namespace fs = std::filesystem;
    // The folder and "*" must fit the 260-unit pattern buffer.
    if (platform::CutToUtf16Units(folder, 256).size() != folder.size()) return;
#ifdef _WIN32
    // The system's own order; the first match wins.
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(platform::win::Utf8ToWide(folder + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = platform::win::WideToUtf8(entry.cFileName);
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || !platform::EqualsIgnoreCase(name.substr(dot), extension)) continue;
        out = platform::CutToUtf16Units(folder + name, kMaxPath - 1);
        break;
    } while (FindNextFileW(find, &entry));
    // A match leaves the loop by break rather than return, so the search handle is closed on that
    // path too.
    FindClose(find);
#else
    std::error_code ec;
    // An empty folder lists the current directory, and `out` is then the bare file name. With ec
    // passed in, a folder that cannot be opened is reported there instead of thrown.
    fs::directory_iterator it(fs::path(folder.empty() ? "." : folder), ec);
    if (ec) return;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error midway ends the listing, but the names gathered so far are still sorted and
        // searched.
        if (ec) break;
        std::error_code typeEc;
        if (it->is_directory(typeEc)) continue;
        names.push_back(it->path().filename().string());
    }
    // Byte order puts capitals first: "B.dump" is chosen before "a.dump".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        if (!platform::EqualsIgnoreCase(name.substr(dot), extension)) continue;
        out = platform::CutToUtf16Units(folder + name, kMaxPath - 1);
        return;
    }
#endif
}

int LocateFirmware() {
    std::string szInput;
    FindFileByExtension(updaterContext.exeFolder, ".dump", szInput);
    if (szInput.empty()) return 0;
    // Written only on a match; otherwise the path keeps its value, which is empty after
    // LoadConfig's Reset.
    updaterContext.dumpFilePath = szInput;
    return 1;
}

int LoadConfig() {
    updaterContext.Reset();
    updaterContext.exeFolder = platform::CutToUtf16Units(platform::ExecutableFolder(), kMaxPath - 1);
    const std::string file = platform::CutToUtf16Units(platform::ConfigFileBesideExecutable(), kMaxPath - 1);
    using platform::ini::GetProfileInt;
    updaterContext.debug = GetProfileInt(file, "Device", "debug", 0);
    updaterContext.vid = static_cast<uint16_t>(GetProfileInt(file, "Device", "VID", 0));
    updaterContext.pid = static_cast<uint16_t>(GetProfileInt(file, "Device", "PID", 0));
    updaterContext.autoStart = GetProfileInt(file, "Device", "Auto", 0);
    updaterContext.reportDelayMs = GetProfileInt(file, "Device", "MS", 5);
    updaterContext.retryCnt = GetProfileInt(file, "Device", "RetryCnt", 5);
    return LocateFirmware();
}

void SetUpdaterBackend(std::shared_ptr<hid::Backend> b) {
    std::lock_guard<std::mutex> lock(servicesMutex);
    backend = std::move(b);
}

std::shared_ptr<hid::Backend> UpdaterBackend() {
    std::lock_guard<std::mutex> lock(servicesMutex);
    return backend;
}

void SetUpdaterClock(std::shared_ptr<platform::Clock> c, platform::Duration margin) {
    std::lock_guard<std::mutex> lock(servicesMutex);
    clock = c ? std::move(c) : platform::realClock();
    spinMargin = margin;
}

// The caller shares ownership, so a clock replaced during a sleep lives until that sleep ends.
std::shared_ptr<platform::Clock> UpdaterClock() {
    std::lock_guard<std::mutex> lock(servicesMutex);
    return clock;
}

platform::Duration UpdaterSpinMargin() {
    std::lock_guard<std::mutex> lock(servicesMutex);
    return spinMargin;
}

// Zero and negative times return at once. servicesMutex is already released while the clock
// sleeps.
void SleepMs(int ms) {
    if (ms > 0) UpdaterClock()->sleepFor(platform::ms(ms));
}

}  // namespace quillet
