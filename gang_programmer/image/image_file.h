// Reading the image file a run programs: once, before the erase.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gang {

// What one read of an image file gave.
struct ImageRead {
    long size = -1;              // the file's size when opened; -1 when it could not be opened or measured
    std::vector<uint8_t> bytes;  // what was read: fewer than `size` when reading stopped early
};

// Measures the file and, when its size is 1..maxLength, reads it whole.
ImageRead ReadImageFile(const std::string& path, long maxLength);

// How a run reads its image; tests put in one whose read comes back short.
using ImageReader = std::function<ImageRead(const std::string& path, long maxLength)>;

}  // namespace gang
