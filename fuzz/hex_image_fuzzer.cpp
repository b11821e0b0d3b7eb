// The HEX converter on any file content: it either converts or names the
// file and line of what is wrong; the image never exceeds its area, and a
// failed conversion leaves no image file behind.
#include "gang_programmer/image/hex_image.h"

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
        fs::path p = fs::temp_directory_path() / ("fuzz_hex_image_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string hex = (Folder() / "fw.hex").string();
    const std::string image = (Folder() / "fw.bin").string();
    if (std::FILE* f = std::fopen(hex.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    gang::ImageArea area;
    size_t length = 0;
    const auto error = gang::ConvertHexFile(hex, area, length);
    if (error) {
        if (error->file != hex || error->text().find(hex) != 0) std::abort();
    } else if (length > gang::kImageAreaSize) {
        std::abort();
    }
    const gang::ImageFileResult written = gang::WriteImageFile(hex);
    std::error_code ec;
    if (written.error && fs::exists(image, ec)) std::abort();  // no stale image after a failure
    if (written.written && fs::file_size(image, ec) != (error ? 0 : length)) std::abort();
    return 0;
}
