// Checksums of an image file for the production log: CRC-32 (the zlib/PNG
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

struct FileDigest {
    bool ok = false;     // false: the file could not be read
    std::string crc32;   // 8 lower-case hex digits
    std::string sha256;  // 64 lower-case hex digits
};
// Reads the whole file (a regular file only). Safe from any thread.
FileDigest DigestFile(const std::string& utf8Path);

}  // namespace records
