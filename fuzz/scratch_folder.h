// A folder of the fuzzer process's own, in memory where there is one, removed
// at exit: where the targets that also go through files write them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fuzz {

// Called once per process, from the target's first input.
inline std::filesystem::path MakeScratchFolder(const std::string& name) {
    namespace fs = std::filesystem;
    static fs::path folder;
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = base / (name + "_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    return folder;
}

}  // namespace fuzz
