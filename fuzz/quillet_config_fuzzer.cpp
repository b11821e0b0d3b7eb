// Quillet's configuration on any config.ini: every value ends up in its
// documented range, whatever the file holds. The bytes are read from memory;
// every 64th input, by length, also goes through the file, which must give
// the same values.
#include "touchpad_updater/updater_context.h"

#include "platform/paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "quillet_config_fuzzer: %s\n", what);
    std::abort();
}

const fs::path& Folder() {
    static const fs::path folder = [] {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path p = base / ("fuzz_quillet_config_" + std::to_string(getpid()));
        fs::create_directories(p);
        platform::SetExecutablePathForTesting((p / "Quillet").string());
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Folder(), ignored);
        });
        return p;
    }();
    return folder;
}

struct Values {
    int debug, vid, pid, autoStart, ms, retry;
    bool operator==(const Values&) const = default;
};

Values Current() {
    const auto& c = quillet::updaterContext;
    return {c.debug, c.vid, c.pid, c.autoStart, c.reportDelayMs, c.retryCnt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quillet::updaterContext.Reset();
    quillet::ApplyConfigText(bytes);
    const Values read = Current();
    if (read.ms < 0 || read.ms > quillet::kMaxReportDelayMs) Fail("MS out of its range");
    if (read.retry < 0 || read.retry > quillet::kMaxRetryCnt) Fail("RetryCnt out of its range");

    if (size % 64 == 0) {
        const std::string ini = (Folder() / "config.ini").string();
        if (std::FILE* f = std::fopen(ini.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        quillet::LoadConfig();
        if (!(Current() == read)) Fail("the file reads otherwise than its bytes");
    }
    return 0;
}
