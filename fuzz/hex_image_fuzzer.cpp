// The HEX converter on any file content: it either converts or names the
// file and line of what is wrong, and the image never exceeds its area.
// The text is converted from memory; every 64th input, by length, also goes
// through a file, which must convert alike, and a failed conversion there
// leaves no image file behind.
#include "gang_programmer/image/hex_image.h"

#include "fuzz/scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "hex_image_fuzzer: %s\n", what);
    std::abort();
}

const fs::path& Folder() {
    static const fs::path kFolder = fuzz::MakeScratchFolder("fuzz_hex_image");
    return kFolder;
}

void CheckFile(const std::string& input, const std::optional<gang::HexError>& error, const gang::ImageArea& area,
               size_t length) {
    const std::string hex = (Folder() / "fw.hex").string();
    const std::string image = (Folder() / "fw.bin").string();
    if (std::FILE* f = std::fopen(hex.c_str(), "wb")) {
        if (!input.empty()) std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    gang::ImageArea fileArea;
    size_t fileLength = 0;
    const auto fileError = gang::ConvertHexFile(hex, fileArea, fileLength);
    if (fileError.has_value() != error.has_value() || (error && fileError->Text() != error->Text()) ||
        (!error && (fileLength != length || fileArea != area)))
        Fail("the file converts otherwise than its text");
    const gang::ImageFileResult written = gang::WriteImageFile(hex);
    std::error_code ec;
    if (written.error && fs::exists(image, ec)) Fail("a stale image after a failed conversion");
    if (written.written && fs::file_size(image, ec) != (error ? 0 : length)) Fail("the image file has another length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string name = (Folder() / "fw.hex").string();
    std::istringstream in(input);
    gang::ImageArea area;
    size_t length = 0;
    const auto error = gang::ConvertHexStream(in, name, area, length);
    if (error) {
        if (error->file != name || error->Text().find(name) != 0) Fail("an error that does not name the file");
        if (error->kind != gang::HexError::Kind::BadRecord || error->line == 0) Fail("text fails but not at a line");
    } else if (length > gang::kImageAreaSize) {
        Fail("an image beyond its area");
    }
    if (size % 64 == 0) CheckFile(input, error, area, length);
    return 0;
}
