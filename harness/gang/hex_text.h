// Valid Intel HEX text for tests and pictures that need a firmware file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// `bytes` from address 0 in data records of 16 bytes (upper-case digits, LF
// line ends), then the end record.
std::string IntelHexText(const std::vector<uint8_t>& bytes);

}  // namespace harness
