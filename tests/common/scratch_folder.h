// A test's own folder under the temporary folder, empty when made and
// removed with everything in it when the object goes. The name is the
// prefix, the process id and a count, never a test's name: parameterised
// names carry a '/', which would make a folder inside a folder that
// removing the inner one leaves behind.
#pragma once

#include "tests/common/process_id.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix) {
        static std::atomic<int> count{0};
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "_" + std::to_string(ProcessId()) + "_" + std::to_string(++count));
        Empty();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Back to an empty folder.
    void Empty() const {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
