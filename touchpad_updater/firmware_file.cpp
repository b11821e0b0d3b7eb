/*
 * Picks the firmware image by extension from one folder. LocateFirmware passes the context's
 * folder to FindFileByExtension, which gives back a path only on a match. A folder that is too
 * long or cannot be listed leaves the output untouched, so the caller sees the same empty string
 * as for no match.
 */
#include "touchpad_updater/firmware_file.h"

#include "touchpad_updater/updater_context.h"

#include "platform/text.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include "platform/win/utf16.h"
#endif

namespace quillet {

namespace {

// Whether the part of `name` from its last '.' on equals `extension`.
bool HasExtension(const std::string& name, const std::string& extension) {
    // Only the last dot counts: "a.dump.bak" yields ".bak" and fails, while a file named just
    // ".dump" matches.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && platform::EqualsIgnoreCase(name.substr(dot), extension);
}

}  // namespace

void FindFileByExtension(const std::string& folder, const std::string& extension, std::string& out) {
    // The folder and "*" must fit the 260-unit pattern buffer.
    if (platform::CutToUtf16Units(folder, 256).size() != folder.size()) return;
#ifdef _WIN32
    // The system's own order; the first match wins.
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(platform::win::Utf8ToWide(folder + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // In a do-while, `continue` jumps to the condition, so the search still moves on to the
        // next entry.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = platform::win::WideToUtf8(entry.cFileName);
        if (!HasExtension(name, extension)) continue;
        out = platform::CutToUtf16Units(folder + name, kMaxPath - 1);
        break;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder.empty() ? "." : folder), ec);
    if (ec) return;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeEc;
        if (it->is_directory(typeEc)) continue;
        names.push_back(it->path().filename().string());
    }
    // Sorting makes the choice repeatable: by bytes, "B.dump" comes before "a.dump".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (!HasExtension(name, extension)) continue;
        out = platform::CutToUtf16Units(folder + name, kMaxPath - 1);
        return;
    }
#endif
}

bool LocateFirmware(UpdaterContext& context) {
    // A local result keeps the previous dumpFilePath when nothing is found.
    std::string found;
    FindFileByExtension(context.filesFolder, ".dump", found);
    if (found.empty()) return false;
    context.dumpFilePath = found;
    return true;
}

}  // namespace quillet
