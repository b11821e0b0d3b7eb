// What every program answers on its command line before it starts: --help,
// --version, and an unknown option as an error. Nothing here touches the
// disk, so a query creates no file or folder.
#pragma once

#include "platform/paths.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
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

// What a window's command line asks for.
struct WindowRequest {
    bool help = false;
    bool version = false;
    std::string error;  // about the first wrong argument; empty when none
};

// A window's own arguments: offered args[i], takes it and returns true
// (moving i past a value it takes as well, setting `error` when it is
// wrong), or returns false to leave it to the common rule: an unknown option
// or an unexpected argument.
using OwnWindowArgument = std::function<bool(const std::vector<std::string>& args, size_t& i, std::string& error)>;

// Reads a window's command line: the toolkit's own options are left to it,
// --help (-h) and --version noted, anything else offered to `own`. Stops at
// the first error.
WindowRequest ReadWindowRequest(const std::vector<std::string>& args, const OwnWindowArgument& own = {});

// Answers a request as every window does: the error and the usage on `err`
// (kWindowUsageExit), else the usage or the version text on `out` (0); -1
// when the window is to start. `files` is asked only for --version.
int AnswerWindowRequest(const WindowRequest& request, const std::string& name, const std::string& usage,
                        const std::function<ProgramFiles()>& files, std::ostream& out, std::ostream& err);

}  // namespace platform
