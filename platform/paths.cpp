/*
 * Finds the running executable and works out from its folder and the environment where a program
 * keeps its files. ProgramFilesOf gathers the inputs through ThisMachine and passes them to
 * ChooseSettingsFolder or ChooseDemoFolder, which decide from the lookup they are given. Folders
 * travel as UTF-8 strings ending in a separator, so file names are simply appended, and an empty
 * one means the working folder. Choosing a folder creates nothing; MakeProgramFolder and
 * SeedProgramFolder do that later. The test override, shared under a mutex, replaces the
 * executable's path for everything derived from it.
 */
#include "platform/paths.h"

#include "platform/text.h"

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
    // An empty path removes the override, since ExecutablePath ignores an empty one.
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
    // A result equal to the buffer size means the path was cut off, so it counts as unknown rather
    // than being returned shortened.
    if (n == 0 || n >= MAX_PATH) return {};
    // The first call only measures. Passing n instead of -1 leaves the terminator out of the
    // count, so the string gets exactly the path's bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    return out;
#else
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so the length must come from its result.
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
    // Keeps the separator: "/opt/tool/run" gives "/opt/tool/".
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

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

// $XDG_CONFIG_HOME/<programName>/ or ~/.config/<programName>/; empty when
// neither gives a folder. Only an absolute $XDG_CONFIG_HOME counts.
std::string PerUserFolder(const SettingsLookup& lookup, const std::string& programName) {
    std::string base = lookup.xdgConfigHome;
    if (base.empty() || base[0] != '/') {
        if (lookup.home.empty()) return {};
        base = lookup.home;
        // A home of "/home/u" and a program "Tool" give "/home/u/.config/Tool/"; the checks on the
        // last character avoid a doubled slash.
        if (base.back() != '/') base += '/';
        base += ".config";
    }
    if (base.back() != '/') base += '/';
    return base + programName + "/";
}

std::string TempFolder(const std::string& programName) {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    const std::u8string folder = (temp / PathFromUtf8(programName)).u8string();
    // u8string may hold char8_t, which does not convert to std::string, hence the copy by
    // iterators.
    return std::string(folder.begin(), folder.end()) + static_cast<char>(std::filesystem::path::preferred_separator);
}

SettingsLookup ThisMachine() {
    const std::string exe = ExecutableFolder();
#ifdef _WIN32
    return {exe, true, {}, {}};
#else
    return {exe, FolderIsWritable(exe), Environment("XDG_CONFIG_HOME"), Environment("HOME")};
#endif
}

}  // namespace

std::string ChooseSettingsFolder(const SettingsLookup& lookup, const std::string& programName) {
    std::error_code ec;
    const std::string& exe = lookup.exeFolder;
    // An unknown executable folder leaves relative names: the working folder.
    if (exe.empty() || lookup.exeFolderWritable || std::filesystem::exists(exe + "config.ini", ec)) return exe;
    const std::string perUser = PerUserFolder(lookup, programName);
    return perUser.empty() ? exe : perUser;
}

std::string ChooseDemoFolder(const SettingsLookup& lookup, const std::string& programName) {
#ifdef _WIN32
    (void)lookup;
    return TempFolder(programName);
#else
    const std::string perUser = PerUserFolder(lookup, programName);
    return perUser.empty() ? TempFolder(programName) : perUser;
#endif
}

ProgramFiles ProgramFilesOf(const std::string& programName, Edition edition) {
    const SettingsLookup here = ThisMachine();
    return {
        programName,
        edition == Edition::Simulated ? ChooseDemoFolder(here, programName) : ChooseSettingsFolder(here, programName),
        edition};
}

bool MakeProgramFolder(const ProgramFiles& files) {
    if (files.folder.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(files.folder), ec);
    // Asks for the outcome instead of using create_directories' result, which is false for a
    // folder that already exists. A plain file of that name still gives false.
    return std::filesystem::is_directory(PathFromUtf8(files.folder), ec);
}

bool SeedProgramFolder(const ProgramFiles& files, const std::string& defaults,
                       const std::vector<std::string>& extensions) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Only config.ini decides whether seeding is needed; other files missing beside it are not
    // filled in.
    if (fs::exists(PathFromUtf8(files.ConfigFile()), ec)) return true;
    if (!MakeProgramFolder(files)) return false;
    const fs::path from = PathFromUtf8(defaults.empty() ? std::string(".") : defaults);
    const fs::path to = PathFromUtf8(files.folder.empty() ? std::string(".") : files.folder);
    // When both names lead to the same folder, the defaults are already in place.
    if (fs::equivalent(from, to, ec)) return true;
    bool ok = true;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        const std::string ext = name.extension().string();
        bool wanted = name == "config.ini";
        // The extension includes its dot and is compared exactly: ".dump" matches "a.dump", while
        // "dump" does not.
        for (const std::string& e : extensions) wanted = wanted || ext == e;
        if (!wanted || !it->is_regular_file(ec)) continue;
        // Kept apart from ec, which ends the loop: after one failed copy the remaining files are
        // still tried, and the result is false.
        std::error_code copyError;
        fs::copy_file(it->path(), to / name, fs::copy_options::skip_existing, copyError);
        ok = ok && !copyError;
    }
    return ok;
}

}  // namespace platform
