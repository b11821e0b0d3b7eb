// Where the running program lives.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (UTF-8), at most 260 UTF-16 units as
// the programs expect; empty when it cannot be found.
std::string ExecutablePath();

// The folder of the running executable, up to and including its last path
// separator; empty when the executable's path is unknown.
std::string ExecutableFolder();

// Where a program keeps its settings: "config.ini" in ExecutableFolder().
std::string ConfigFileBesideExecutable();

// Tests point the programs at a folder of their own.
void SetExecutablePathForTesting(const std::string& path);

}  // namespace platform
