// Quillet's configuration on any config.ini: every value ends up in its
// documented range, whatever the file holds. The bytes are read from memory;
// every 64th input, by length, also goes through the file, which must give
// the same values.
#include "touchpad_updater/quillet.h"

#include "platform/paths.h"

#include "fuzz/scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "quillet_config_fuzzer: %s\n", what);
    std::abort();
}

const fs::path& Folder() {
    static const fs::path kFolder = [] {
        fs::path p = fuzz::MakeScratchFolder("fuzz_quillet_config");
        platform::SetExecutablePathForTesting((p / "Quillet").string());
        return p;
    }();
    return kFolder;
}

struct Values {
    bool debug;
    int vid, pid;
    bool autoStart;
    int ms, retry;
    bool operator==(const Values&) const = default;
};

Values Current(const quillet::Quillet& updater) {
    const auto& c = updater.context;
    return {updater.debugLog.Enabled(), c.vid, c.pid, c.autoStart, c.reportDelayMs, c.retryCnt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quillet::Quillet updater;
    quillet::ApplyConfigText(updater, bytes);
    const Values read = Current(updater);
    if (read.ms < 0 || read.ms > quillet::kMaxReportDelayMs) Fail("MS out of its range");
    if (read.retry < 0 || read.retry > quillet::kMaxRetryCnt) Fail("RetryCnt out of its range");

    if (size % 64 == 0) {
        const std::string ini = (Folder() / "config.ini").string();
        if (std::FILE* f = std::fopen(ini.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        quillet::LoadConfig(updater);
        if (!(Current(updater) == read)) Fail("the file reads otherwise than its bytes");
    }
    return 0;
}
