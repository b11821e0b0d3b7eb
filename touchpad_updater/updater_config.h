// The updater's settings, firmware file and debug log.
//
// UpdaterContext is the one process-wide record the updater's parts share.
// LoadConfig fills it once at start-up from config.ini beside the executable.
#pragma once

#include "platform/clock.h"
#include "platform/hid/hid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillet {

// Paths are limited to 260 UTF-16 units including the terminator, as
// Windows buffers are: 259 units of text.
inline constexpr size_t kMaxPath = 260;

struct UpdaterContext {
    std::string exeFolder;     // folder of the executable, ending with '/'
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
    std::atomic<int> busy{0};  // written by the worker, read by the window
    int reportDelayMs = 0;
    int retryCnt = 0;

    // Empties every field and closes the stored handles.
    void Reset();
    // The stored handles, copied under the lock.
    void GetHandles(std::shared_ptr<hid::Device>& device, std::shared_ptr<hid::Device>& data);
    void SetHandles(std::shared_ptr<hid::Device> device, std::shared_ptr<hid::Device> data);
};

extern UpdaterContext updaterContext;

// Reads config.ini beside the executable into updaterContext and locates the
// firmware file. Returns LocateFirmware's result (callers ignore it).
int LoadConfig();

// Records the first ".dump" file of exeFolder in dumpFilePath. Returns 1 when
// one was found, 0 otherwise.
int LocateFirmware();

// Puts folder + name of the first file in `folder` (which ends with '/')
// whose extension equals `extension` (with its '.', ASCII case ignored) into
// `out`, which the caller empties beforehand; leaves it empty otherwise.
// Entries are taken in byte order of their names, since the directory
// listing has no order of its own (on Windows: FindFirstFileW/FindNextFileW
// order, as the system gives it); directories never match.
void FindFileByExtension(const std::string& folder, const std::string& extension, std::string& out);

// printf-style diagnostic log. Does nothing unless updaterContext.debug is
// nonzero. One call is one unit of output, worded exactly as formatted, cut
// to 511 UTF-16 units (never inside a UTF-8 sequence). Any thread.
#if defined(__GNUC__)
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void DebugLog(const char* format, ...);
#endif

// Where DebugLog's texts go. The default writes each text to standard error
// in one write(2), adding a line end only when the text has none; on Windows
// it hands the text as it is to the debugger (OutputDebugStringW). Tests put
// a recorder here; an empty function restores the default.
using DebugLogSink = std::function<void(const std::string&)>;
void SetDebugLogSink(DebugLogSink sink);
void WriteToStandardError(const std::string& text);

// Services the updater takes from its host: the HID backend FindDevice walks
// and the clock every pause and sleep goes through. spinMargin is how much of
// each DelayMs pause is spun instead of slept (0 for virtual clocks).
void SetUpdaterBackend(std::shared_ptr<hid::Backend> backend);
std::shared_ptr<hid::Backend> UpdaterBackend();
void SetUpdaterClock(std::shared_ptr<platform::Clock> clock, platform::Duration spinMargin);
std::shared_ptr<platform::Clock> UpdaterClock();
platform::Duration UpdaterSpinMargin();

// Sleeps through the updater clock (the window's and the worker's Sleep).
void SleepMs(int ms);

}  // namespace quillet
