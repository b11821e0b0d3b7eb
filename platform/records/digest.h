// Checksums of a firmware image for the production log: CRC-32 (the zlib/PNG
// polynomial, reflected, 0xEDB88320) and SHA-256. Small and dependency-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace records {

// CRC-32 of `len` bytes, continuing from `crc` (0 to start).
uint32_t Crc32(const uint8_t* data, size_t len, uint32_t crc = 0);

// SHA-256 of `len` bytes as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, size_t len);

// The checksums the production log shows for an image; both empty when no
// image was read.
struct ImageDigest {
    std::string crc32;   // 8 lower-case hex digits
    std::string sha256;  // 64 lower-case hex digits
};
// Of the bytes a run read and programmed, taken from memory: the file may have
// changed since. Safe from any thread.
ImageDigest DigestImage(const uint8_t* data, size_t len);

}  // namespace records
