// The firmware image file: the first ".dump" file beside the executable.
#pragma once

#include <string>

namespace quillet {

struct UpdaterContext;

// Records the first ".dump" file of context.filesFolder in
// context.dumpFilePath. Returns whether one was found.
bool LocateFirmware(UpdaterContext& context);

// Puts folder + name of the first file in `folder` (which ends with '/')
// whose extension equals `extension` (with its '.', ASCII case ignored) into
// `out`, which the caller empties beforehand; leaves it empty otherwise.
// Entries are taken in byte order of their names, since the directory
// listing has no order of its own (on Windows: FindFirstFileW/FindNextFileW
// order, as the system gives it); directories never match.
void FindFileByExtension(const std::string& folder, const std::string& extension, std::string& out);

}  // namespace quillet
