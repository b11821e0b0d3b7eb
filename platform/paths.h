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

// "config.ini" in ExecutableFolder().
std::string ConfigFileBesideExecutable();

// The folder where a program keeps config.ini, its log folder and the files
// it reads beside them, ending with a separator. The executable's folder when
// it holds a config.ini (a portable copy) or may be written to; otherwise the
// per-user folder $XDG_CONFIG_HOME/<programName>/ (default
// ~/.config/<programName>/), created on demand. Empty (the working folder)
// when the executable's path is unknown. Folders under /usr count as
// read-only even for root, so an installed program never writes beside
// itself. On Windows always the executable's folder.
std::string SettingsFolder(const std::string& programName);

// "config.ini" in SettingsFolder(programName).
std::string ConfigFilePath(const std::string& programName);

// The rule of SettingsFolder() on given inputs (an empty xdgConfigHome or
// home counts as unset); looks for exeFolder's config.ini, creates nothing.
// exeFolder when neither $XDG_CONFIG_HOME nor $HOME gives a folder.
struct SettingsLookup {
    std::string exeFolder;  // ending with a separator
    bool exeFolderWritable = false;
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME
    std::string home;           // $HOME
};
std::string ChooseSettingsFolder(const SettingsLookup& lookup, const std::string& programName);

// Tests point the programs at a folder of their own.
void SetExecutablePathForTesting(const std::string& path);

}  // namespace platform
