#include "platform/hid/windows/windows_backend.h"

#include "platform/text.h"
#include "platform/win/utf16.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

// mingw-w64's HID headers lack C linkage declarations in C++.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

namespace hid::win {

namespace {

// Keeps the system error code visible both ways (see the header).
void KeepLastError() {
    const DWORD err = GetLastError();
    errno = static_cast<int>(err);
    SetLastError(err);
}

// The failure of a Windows call as a status: the system error code and the
// system's text for it, without its line break.
Status LastErrorStatus(const char* call) {
    KeepLastError();
    const DWORD err = GetLastError();
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = 0;
    std::string message(call);
    message += ": ";
    if (n > 0) {
        message += text;
    } else {
        message += "error " + std::to_string(err);
    }
    SetLastError(err);
    return Status::Failed(static_cast<int>(err), std::move(message));
}

// Four hex digits after a case-insensitive tag ("VID_"); -1 when absent.
int HexAfter(std::string_view path, std::string_view tag) {
    for (size_t i = 0; i + tag.size() + 4 <= path.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < tag.size() && same; ++k) {
            char c = path[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == tag[k];
        }
        if (!same) continue;
        const auto value = platform::ParseHexDigits(path.substr(i + tag.size(), 4));
        return value ? static_cast<int>(*value) : -1;
    }
    return -1;
}

bool MatchIds(uint16_t vendorId, uint16_t productId, const std::vector<DeviceIds>& ids) {
    for (const DeviceIds& d : ids)
        if (d.vendorId == vendorId && d.productId == productId) return true;
    return false;
}

class HandleGuard {
public:
    explicit HandleGuard(HANDLE h) : h_(h) {}
    ~HandleGuard() {
        if (Valid()) CloseHandle(h_);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Get() const { return h_; }
    HANDLE Release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

// Identity and capabilities of an open collection: HidD_GetAttributes (Size
// preset, as the call demands) for the ids; HidD_GetPreparsedData +
// HidP_GetCaps for usage and report lengths, the parsed data always freed.
// False when either part cannot be read.
bool QueryCollection(HANDLE h, CollectionInfo& info) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(h, &attributes)) return false;
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(h, &preparsed)) return false;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return false;
    info.usagePage = caps.UsagePage;
    info.usage = caps.Usage;
    info.inputReportLength = caps.InputReportByteLength;
    info.outputReportLength = caps.OutputReportByteLength;
    info.featureReportLength = caps.FeatureReportByteLength;
    return true;
}

// CreateFileW as the programs open a collection: read and write access,
// others may read and write it too (several handles per collection), the
// device must exist, overlapped I/O allowed (HidD_* calls still work on such
// a handle; they do their own synchronous I/O). `access` 0 opens for queries
// only, which Windows allows even on collections the system holds
// exclusively (keyboards, mice), so the listing can still describe them.
HANDLE OpenPath(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

class WinDevice : public Device {
public:
    WinDevice(HANDLE h, CollectionInfo info) : h_(h), info_(std::move(info)) {}
    ~WinDevice() override { CloseHandle(h_); }

    const CollectionInfo& Info() const override { return info_; }

    // HidD_SetFeature(handle, buffer, length): TRUE when the device took the
    // report; the buffer is not changed. Length is exactly the collection's.
    Status SetFeature(const uint8_t* data, size_t len) override {
        if (data == nullptr || len == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return LastErrorStatus("HidD_SetFeature");
        }
        std::vector<uint8_t> buffer = FitFeatureBuffer(data, len, info_.featureReportLength);
        if (!HidD_SetFeature(h_, buffer.data(), static_cast<ULONG>(buffer.size())))
            return LastErrorStatus("HidD_SetFeature");
        return {};
    }

    // HidD_GetFeature(handle, buffer, length): byte 0 names the report id;
    // TRUE and the buffer filled (report id, then the report's bytes).
    Status GetFeature(uint8_t* data, size_t len) override {
        if (data == nullptr || len == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return LastErrorStatus("HidD_GetFeature");
        }
        std::vector<uint8_t> buffer = FitFeatureBuffer(data, len, info_.featureReportLength);
        if (!HidD_GetFeature(h_, buffer.data(), static_cast<ULONG>(buffer.size())))
            return LastErrorStatus("HidD_GetFeature");
        std::memcpy(data, buffer.data(), len < buffer.size() ? len : buffer.size());
        return {};
    }

    uintptr_t HandleValue() const override { return reinterpret_cast<uintptr_t>(h_); }

private:
    HANDLE h_;
    CollectionInfo info_;
};

// Owns one SetupAPI device-information list.
class DevInfoList {
public:
    explicit DevInfoList(HDEVINFO h) : h_(h) {}
    ~DevInfoList() {
        if (Valid()) SetupDiDestroyDeviceInfoList(h_);
    }
    DevInfoList(const DevInfoList&) = delete;
    DevInfoList& operator=(const DevInfoList&) = delete;
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return h_; }

private:
    HDEVINFO h_;
};

// SetupDiGetDeviceInterfaceDetailW twice: the first call fails with
// ERROR_INSUFFICIENT_BUFFER and gives the size, the second fills the record
// (cbSize is the fixed part's size, not the buffer's). Empty on failure.
std::wstring InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& iface) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(list, &iface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
    // DWORD-aligned storage for the variable-length record.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &iface, detail, required, nullptr, nullptr)) return {};
    return std::wstring(detail->DevicePath);
}

// The hot-plug monitor: a thread of its own owns a message-only window
// registered for HID device-interface notifications and pumps its messages.
// WM_DEVICECHANGE only queues an event and calls the wakeup.
class WinMonitor : public HotplugMonitor {
public:
    WinMonitor() = default;
    ~WinMonitor() override {
        if (thread_.joinable()) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }

    // Starts the thread and waits until the window is registered; false when
    // the window or the registration could not be made.
    bool Start() {
        std::unique_lock<std::mutex> lock(mutex_);
        thread_ = std::thread([this] { Run(); });
        started_.wait(lock, [this] { return state_ != State::Starting; });
        if (state_ == State::Failed) {
            lock.unlock();
            thread_.join();
            return false;
        }
        return true;
    }

    void SetWakeup(std::function<void()> wakeup) override {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeup_ = std::move(wakeup);
    }

    std::vector<HotplugEvent> TakeEvents() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<HotplugEvent> out(events_.begin(), events_.end());
        events_.clear();
        return out;
    }

private:
    enum class State { Starting, Running, Failed };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_DEVICECHANGE) {
            auto* self = reinterpret_cast<WinMonitor*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (self) self->OnDeviceChange(wParam, lParam);
            return TRUE;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    static bool RegisterWindowClass() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WinMonitor::WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kMonitorWindowClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }

    void Run() {
        threadId_ = GetCurrentThreadId();
        HWND hwnd = nullptr;
        HDEVNOTIFY notify = nullptr;
        if (RegisterWindowClass()) {
            // HWND_MESSAGE: a window that only receives messages, never shown.
            hwnd = CreateWindowExW(0, kMonitorWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        }
        if (hwnd) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            // The filter: device interfaces of the HID class, any name.
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            HidD_GetHidGuid(&filter.dbcc_classguid);
            notify = RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        // Make sure this thread has a message queue before start() returns,
        // so the destructor's WM_QUIT is never lost.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = notify ? State::Running : State::Failed;
        }
        started_.notify_all();
        if (notify) {
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            UnregisterDeviceNotification(notify);
        }
        if (hwnd) DestroyWindow(hwnd);
    }

    void OnDeviceChange(WPARAM wParam, LPARAM lParam) {
        if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) return;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
        const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        HotplugEvent event;
        event.kind = wParam == DBT_DEVICEARRIVAL ? HotplugEvent::Kind::Arrival : HotplugEvent::Kind::Removal;
        // dbcc_name runs to the end of the record, NUL-terminated.
        const size_t fixed = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        const size_t maxChars = header->dbch_size > fixed ? (header->dbch_size - fixed) / sizeof(wchar_t) : 0;
        size_t n = 0;
        while (n < maxChars && iface->dbcc_name[n] != L'\0') ++n;
        event.path = platform::win::WideToUtf8(std::wstring_view(iface->dbcc_name, n));
        ParseVidPid(event.path, event.vendorId, event.productId);
        std::function<void()> wakeup;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
            wakeup = wakeup_;
        }
        if (wakeup) wakeup();
    }

    std::mutex mutex_;
    std::condition_variable started_;
    State state_ = State::Starting;
    std::thread thread_;
    DWORD threadId_ = 0;
    std::deque<HotplugEvent> events_;
    std::function<void()> wakeup_;
};

// The trace a failed interface listing leaves for the debugger; it does not
// depend on any setting.
void TraceClassDevsFailure() {
    const DWORD err = GetLastError();
    char text[64];
    std::snprintf(text, sizeof text, "SetupDiGetClassDevs failed: %lx\n", static_cast<unsigned long>(err));
    OutputDebugStringA(text);
    SetLastError(err);
    KeepLastError();
}

class WinBackend : public Backend {
public:
    std::vector<CollectionInfo> ListCollections() override { return List(nullptr); }

    std::vector<CollectionInfo> ListCollectionsOf(const std::vector<DeviceIds>& ids) override { return List(&ids); }

    std::unique_ptr<Device> Open(const std::string& path, Status* why = nullptr) override {
        auto fail = [why](const char* call) -> std::unique_ptr<Device> {
            Status status = LastErrorStatus(call);
            if (why) *why = std::move(status);
            return nullptr;
        };
        if (path.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return fail("CreateFile");
        }
        HandleGuard h(OpenPath(platform::win::Utf8ToWide(path), GENERIC_READ | GENERIC_WRITE));
        if (!h.Valid()) return fail("CreateFile");
        CollectionInfo info;
        info.path = path;
        if (!QueryCollection(h.Get(), info)) return fail("query collection");
        return std::make_unique<WinDevice>(h.Release(), std::move(info));
    }

    // Windows has one notification source; `source` is ignored.
    std::unique_ptr<HotplugMonitor> CreateMonitor(const std::string&) override {
        auto monitor = std::make_unique<WinMonitor>();
        if (!monitor->Start()) return nullptr;
        return monitor;
    }

private:
    // SetupDiGetClassDevsW(HID class, present devices, device interfaces),
    // SetupDiEnumDeviceInterfaces by index 0, 1, ... until it fails (normally
    // ERROR_NO_MORE_ITEMS), the detail record for each path, then the list
    // destroyed. A collection is opened for queries only to read its ids and
    // capabilities; one that cannot be opened or queried is listed with the
    // ids from its path and zero capabilities. With `wanted`, a path that
    // names another device is passed over unopened.
    std::vector<CollectionInfo> List(const std::vector<DeviceIds>* wanted) {
        std::vector<CollectionInfo> out;
        GUID hidGuid;
        HidD_GetHidGuid(&hidGuid);
        DevInfoList devices(SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!devices.Valid()) {
            TraceClassDevsFailure();
            return out;
        }
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA iface{};
            iface.cbSize = sizeof iface;
            if (!SetupDiEnumDeviceInterfaces(devices.Get(), nullptr, &hidGuid, index, &iface)) break;
            const std::wstring wpath = InterfacePath(devices.Get(), iface);
            if (wpath.empty()) continue;
            CollectionInfo info;
            info.path = platform::win::WideToUtf8(wpath);
            const PathMatch match = wanted ? MatchPathIds(info.path, *wanted) : PathMatch::Yes;
            if (match == PathMatch::No) continue;
            HandleGuard h(OpenPath(wpath, 0));
            if (!h.Valid() || !QueryCollection(h.Get(), info)) {
                info = CollectionInfo{};
                info.path = platform::win::WideToUtf8(wpath);
                ParseVidPid(info.path, info.vendorId, info.productId);
            }
            if (match == PathMatch::Unknown && !MatchIds(info.vendorId, info.productId, *wanted)) continue;
            out.push_back(std::move(info));
        }
        return out;
    }
};

}  // namespace

PathMatch MatchPathIds(std::string_view path, const std::vector<DeviceIds>& ids) {
    uint16_t vid = 0, pid = 0;
    if (!ParseVidPid(path, vid, pid)) return PathMatch::Unknown;
    return MatchIds(vid, pid, ids) ? PathMatch::Yes : PathMatch::No;
}

bool ParseVidPid(std::string_view path, uint16_t& vendorId, uint16_t& productId) {
    const int vid = HexAfter(path, "VID_");
    const int pid = HexAfter(path, "&PID_");
    if (vid < 0 || pid < 0) return false;
    vendorId = static_cast<uint16_t>(vid);
    productId = static_cast<uint16_t>(pid);
    return true;
}

std::vector<uint8_t> FitFeatureBuffer(const uint8_t* data, size_t len, size_t reportLen) {
    const size_t size = reportLen != 0 ? reportLen : len;
    std::vector<uint8_t> buffer(size, 0);
    const size_t n = len < size ? len : size;
    if (n != 0) std::memcpy(buffer.data(), data, n);
    return buffer;
}

std::shared_ptr<Backend> CreateWindowsBackend() { return std::make_shared<WinBackend>(); }

}  // namespace hid::win

namespace hid {
std::shared_ptr<Backend> CreateSystemBackend() { return win::CreateWindowsBackend(); }
}  // namespace hid
