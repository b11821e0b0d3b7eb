#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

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

namespace {

#ifndef _WIN32
bool FolderIsWritable(const std::string& folder) {
    // /usr is shared, read-only data; root could write there but must not.
    if (folder.rfind("/usr/", 0) == 0 || folder == "/bin/" || folder == "/sbin/") return false;
    return access(folder.c_str(), W_OK) == 0;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
#endif

}  // namespace

std::string ChooseSettingsFolder(const SettingsLookup& lookup, const std::string& programName) {
    std::error_code ec;
    const std::string& exe = lookup.exeFolder;
    // An unknown executable folder leaves relative names: the working folder.
    if (exe.empty() || lookup.exeFolderWritable || std::filesystem::exists(exe + "config.ini", ec)) return exe;
    // Only an absolute $XDG_CONFIG_HOME counts; a relative one is ignored.
    std::string base = lookup.xdgConfigHome;
    if (base.empty() || base[0] != '/') {
        if (lookup.home.empty()) return exe;
        base = lookup.home;
        if (base.back() != '/') base += '/';
        base += ".config";
    }
    if (base.back() != '/') base += '/';
    return base + programName + "/";
}

std::string SettingsFolder(const std::string& programName) {
#ifdef _WIN32
    (void)programName;
    return ExecutableFolder();
#else
    const std::string exe = ExecutableFolder();
    std::string folder = ChooseSettingsFolder(
        {exe, FolderIsWritable(exe), Environment("XDG_CONFIG_HOME"), Environment("HOME")}, programName);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    return folder;
#endif
}

std::string ConfigFilePath(const std::string& programName) { return SettingsFolder(programName) + "config.ini"; }

}  // namespace platform
