/*
 * Takes the size by seeking to the end, then reads in one call; a refused length leaves the bytes
 * empty while the size keeps the measured value.
 */
#include "gang_programmer/image/image_file.h"

#include "platform/files.h"

#include <cstdio>

namespace gang {

ImageRead ReadImageFile(const std::string& path, long maxLength) {
    ImageRead read;
    const platform::UniqueFile file = platform::OpenRegularFileForReading(path);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return read;
    read.size = std::ftell(file.get());
    if (read.size <= 0 || read.size > maxLength || std::fseek(file.get(), 0, SEEK_SET) != 0) return read;
    read.bytes.resize(static_cast<size_t>(read.size));
    // Trims the buffer to what fread delivered.
    read.bytes.resize(std::fread(read.bytes.data(), 1, read.bytes.size(), file.get()));
    return read;
}

}  // namespace gang
