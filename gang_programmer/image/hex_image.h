// Intel HEX firmware to the flat binary image file that every slot programs.
//
// The image area (image_area.h) is zero-filled before a file is read; data
// beyond it is dropped without a message. Every record is checked (digits,
// count against the line length, checksum, type); a bad record fails the
// conversion with an error that names the file and line. The converter shows
// nothing itself: its callers show the error (ShowHexError). All of this
// runs on the window thread.
#pragma once

#include "gang_programmer/image/image_area.h"
#include "platform/dialogs.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace gang {

// Why a conversion failed.
struct HexError {
    enum class Kind {
        Missing,     // the file cannot be opened (or is a folder)
        ReadFailed,  // reading stopped at `line`
        BadRecord,   // the record at `line` is not valid; `reason` says why
        IsImage,     // the HEX file's image path names the HEX file itself
    };
    Kind kind = Kind::Missing;
    std::string file;    // the HEX path as given
    unsigned line = 0;   // 1-based; 0 for Missing
    std::string reason;  // BadRecord only

    // The message text the operator sees: the path followed by "不存在！",
    // "<path>: read error at line N", "<path>: bad record at line N: <reason>"
    // or, for IsImage, a text that says the file must be renamed.
    std::string Text() const;
};

// The image file of a HEX file, always in the HEX file's own folder: the
// name's extension replaced by "bin", or ".bin" appended to a name without
// one (a dot in a folder name does not count). Empty for an empty path.
std::string MakeImagePath(const std::string& hexPath);

// True when the image path names the HEX file itself (a HEX file called
// *.bin, in any letter case where the file system ignores case, or a link
// to it): such a file is never converted, overwritten, deleted or programmed.
bool ImageIsHexFile(const std::string& hexPath);

// Fills `image` from the HEX file and sets `length` (highest stored address
// plus 1). A file without its end record (type 01) is cut short and fails
// like a bad record. On failure returns the error and leaves `length` as it
// was.
[[nodiscard]] std::optional<HexError> ConvertHexFile(const std::string& hexPath, ImageArea& image, size_t& length);

// The same conversion of HEX text from a stream (the file's content, or text
// in memory); `hexPath` is the name its errors carry. A stream that fails
// while reading gives ReadFailed.
[[nodiscard]] std::optional<HexError> ConvertHexStream(std::istream& in, const std::string& hexPath, ImageArea& image,
                                                       size_t& length);

// What WriteImageFile did.
struct ImageFileResult {
    bool written = false;           // the image file holds the converted HEX file
    std::optional<HexError> error;  // the conversion failed: to be shown
};

// Builds the image file of a HEX file (MakeImagePath). The bytes go to a
// temporary file beside it that replaces the image file only when the
// conversion succeeded; when the conversion (or the replacement) fails, no
// image file of that name is left, so runs fail instead of programming a
// stale or empty image. A HEX file that is its own image (ImageIsHexFile)
// is refused with an error and left untouched. When not even the temporary file can be created,
// nothing is converted (no error either) and an existing image file stays.
[[nodiscard]] ImageFileResult WriteImageFile(const std::string& hexPath);

// Shows a conversion error the one way every caller does: its text, caption
// "Error", the error icon, owned by `owner` (may be null).
void ShowHexError(platform::Dialogs& dialogs, const void* owner, const HexError& error);

}  // namespace gang
