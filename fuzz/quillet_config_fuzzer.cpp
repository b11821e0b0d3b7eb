// Quillet's configuration on any config.ini: every value ends up in its
// documented range, whatever the file holds.
#include "touchpad_updater/updater_context.h"

#include "platform/paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("fuzz_quillet_config_" + std::to_string(getpid()));
        fs::create_directories(p);
        platform::SetExecutablePathForTesting((p / "Quillet").string());
        return p;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string ini = (Folder() / "config.ini").string();
    if (std::FILE* f = std::fopen(ini.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    quillet::LoadConfig();
    const auto& c = quillet::updaterContext;
    if (c.reportDelayMs < 0 || c.reportDelayMs > quillet::kMaxReportDelayMs) std::abort();
    if (c.retryCnt < 0 || c.retryCnt > quillet::kMaxRetryCnt) std::abort();
    return 0;
}
