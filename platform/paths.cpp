#include "platform/paths.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace platform {

namespace {
std::mutex overrideMutex;
std::string overridePath;
}  // namespace

void SetExecutablePathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overridePath = path;
}

std::string ExecutablePath() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overridePath.empty()) return overridePath;
    }
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    return out;
#else
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
#endif
}

std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
#ifdef _WIN32
    const size_t slash = exe.find_last_of("\\/");
#else
    const size_t slash = exe.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string ConfigFileBesideExecutable() { return ExecutableFolder() + "config.ini"; }

}  // namespace platform
