// Intel HEX firmware to the flat binary image file that every slot programs.
//
// The image area is 14336 bytes (0x0000..0x37FF), zero-filled before a file
// is read; data at or above 0x3800 is dropped without a message. Every record
// is checked (digits, count against the line length, checksum, type); a bad
// record fails the conversion with a message that names the file and line.
// All of this runs on the window thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dialogs.h"

namespace gang {

constexpr size_t kImageAreaSize = 14336;
using ImageArea = std::array<uint8_t, kImageAreaSize>;

// The HEX path up to and including its last '.' (folders included), then
// "bin"; a path without '.' gives "bin".
std::string MakeImagePath(const std::string& hexPath);

// Fills `image` from the HEX file and sets `length` (highest stored address
// plus 1). Returns false when the file cannot be opened (message: the path
// followed by "不存在！") or holds a bad record (message naming the file and
// the 1-based line); `length` is then left as it was. Messages have the
// caption "Error" and the error icon and are owned by `owner` (may be null).
bool ConvertHexFile(const std::string& hexPath, ImageArea& image, size_t& length, platform::Dialogs& dialogs,
                    const void* owner);

// Builds the image file of a HEX file (MakeImagePath). The bytes go to a
// temporary file beside it that replaces the image file only when the
// conversion succeeded; when the conversion (or the replacement) fails, no
// image file of that name is left, so runs fail instead of programming a
// stale or empty image. When not even the temporary file can be created,
// nothing is converted or shown and an existing image file stays. Returns
// true when the image file was written.
bool WriteImageFile(const std::string& hexPath, platform::Dialogs& dialogs, const void* owner);

}  // namespace gang
