// The program area of the RV31K508 that a firmware image fills.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gang {

// 0x0000..0x37FF: the HEX converter keeps what lies inside, a run refuses an
// image file that is longer.
constexpr size_t kImageAreaSize = 0x3800;  // 14336
using ImageArea = std::array<uint8_t, kImageAreaSize>;

}  // namespace gang
