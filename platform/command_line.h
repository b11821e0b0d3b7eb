// What every program answers on its command line before it starts: --help,
// --version, and an unknown option as an error. Nothing here touches the
// disk, so a query creates no file or folder.
#pragma once

#include "platform/paths.h"

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The windows' exit status for a command line they cannot use (the
// command-line programs keep their own codes).
inline constexpr int kWindowUsageExit = 2;

// The release, as the packages name it.
const char* ToolVersion();

// What --version prints: "<name> <version>", then the config file and the
// log folder the program uses.
std::string VersionText(const std::string& name, const ProgramFiles& files);

// How many arguments from args[i] on make up one of the toolkit's own
// options (-platform NAME, --style=NAME, -reverse, ...), which the windows
// hand on to it; 0 when args[i] is none of them.
size_t ToolkitOptionLength(const std::vector<std::string>& args, size_t i);

}  // namespace platform
