// Where the running program lives.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Full path of the running executable (UTF-8), at most 260 UTF-16 units as
// the programs expect; empty when it cannot be found.
std::string ExecutablePath();

// The folder of the running executable, up to and including its last path
// separator; empty when the executable's path is unknown.
std::string ExecutableFolder();

// The folder where a production program keeps config.ini, its log folder and
// the files it reads beside them, ending with a separator. The executable's
// folder when it holds a config.ini (a portable copy) or may be written to;
// otherwise the per-user folder $XDG_CONFIG_HOME/<programName>/ (default
// ~/.config/<programName>/). Empty (the working folder) when the
// executable's path is unknown. Folders under /usr count as read-only even
// for root, so an installed program never writes beside itself. On Windows
// always the executable's folder.
//
// The rule on given inputs (an empty xdgConfigHome or home counts as unset);
// looks for exeFolder's config.ini, creates nothing. exeFolder when neither
// $XDG_CONFIG_HOME nor $HOME gives a folder.
struct SettingsLookup {
    std::string exeFolder;  // ending with a separator
    bool exeFolderWritable = false;
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME
    std::string home;           // $HOME
};
std::string ChooseSettingsFolder(const SettingsLookup& lookup, const std::string& programName);

// A demo's folder: always the per-user one of the rule above, never the
// executable's (a demo must not find or change a real program's files, and
// an installed one has nothing writable beside it); <temp>/<programName>/
// when there is no per-user folder, and always on Windows.
std::string ChooseDemoFolder(const SettingsLookup& lookup, const std::string& programName);

// A production program, or a demo on simulated devices that must stay apart
// from the production data.
enum class Edition { Production, Simulated };

// Everything one program keeps: config.ini (with the serial numbers of the
// gang programmer), the production log's folder and, beside them, what it
// reads (the updater's .dump file).
struct ProgramFiles {
    std::string program;  // the name in log lines; a demo's ends in "Sim"
    std::string folder;   // ending with a separator; empty: the working folder
    Edition edition = Edition::Production;
    std::string ConfigFile() const { return folder + "config.ini"; }
    std::string LogFolder() const { return folder + "logs/"; }
};

// The files of a program on this machine, by ChooseSettingsFolder (a
// production program) or ChooseDemoFolder (a demo), worked out from the
// executable's place and the environment. Creates nothing: writers make the
// folder when they first write (MakeProgramFolder).
ProgramFiles ProgramFilesOf(const std::string& programName, Edition edition);

// Creates files.folder when it is missing; false when it cannot be made.
bool MakeProgramFolder(const ProgramFiles& files);

// First start of a demo: when files has no config.ini yet, makes its folder
// and copies config.ini and every file ending in one of `extensions` from
// `defaults` (the defaults installed beside the executable) into it. Files
// already there are kept. False when something could not be copied.
bool SeedProgramFolder(const ProgramFiles& files, const std::string& defaults,
                       const std::vector<std::string>& extensions = {});

// Tests point the programs at a folder of their own.
void SetExecutablePathForTesting(const std::string& path);

}  // namespace platform
