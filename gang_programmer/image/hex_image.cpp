#include "gang_programmer/image/hex_image.h"

#include "platform/files.h"
#include "platform/text.h"

#include <filesystem>
#include <optional>
#include <fstream>
#include <istream>
#include <string_view>
#include <system_error>

namespace gang {

namespace fs = std::filesystem;

namespace {

// The longest valid record is 521 characters (255 data bytes); trailing
// blanks may add a few. Anything longer is not a record.
constexpr size_t kMaxLine = 1024;

// Reads a stream line by line through a fixed buffer; a line end is LF, a CR
// before it stays in the line (trailing blanks are the caller's business).
class LineReader {
public:
    enum Result { Line, TooLong, End, Failed };

    explicit LineReader(std::istream& in) : in_(in) { line_.reserve(kMaxLine); }
    const std::string& Text() const { return line_; }

    Result Next() {
        line_.clear();
        bool tooLong = false, any = false;
        for (;;) {
            if (pos_ == end_) {
                in_.read(buffer_, sizeof buffer_);
                if (in_.bad()) return Failed;
                end_ = static_cast<size_t>(in_.gcount());
                pos_ = 0;
                if (end_ == 0) return !any ? End : tooLong ? TooLong : Line;
            }
            const char c = buffer_[pos_++];
            any = true;
            if (c == '\n') return tooLong ? TooLong : Line;
            if (line_.size() < kMaxLine)
                line_.push_back(c);
            else
                tooLong = true;
        }
    }

private:
    std::istream& in_;
    char buffer_[4096];
    size_t pos_ = 0, end_ = 0;
    std::string line_;
};

using platform::HexDigitValue;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Where a reset vector that points just past the image area finds the
// three bytes that replace it.
constexpr size_t kMovedVectorAddress = kImageAreaSize - 5;

HexError BadRecord(const std::string& hexPath, unsigned lineNumber, std::string reason) {
    return {HexError::Kind::BadRecord, hexPath, lineNumber, std::move(reason)};
}

void StoreData(ImageArea& image, size_t& length, uint32_t base, uint32_t address, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint64_t position = uint64_t{base} + address + i;
        if (position >= kImageAreaSize) return;  // beyond the image: dropped
        image[position] = data[i];
        if (position + 1 > length) length = static_cast<size_t>(position + 1);
    }
}

}  // namespace

std::string HexError::Text() const {
    switch (kind) {
    case Kind::Missing:
        return file + "不存在！";
    case Kind::ReadFailed:
        return file + ": read error at line " + std::to_string(line);
    case Kind::BadRecord:
        break;
    case Kind::IsImage:
        return file +
               ": the firmware file ends in .bin, so its image would overwrite it; "
               "rename it to end in .hex";
    }
    return file + ": bad record at line " + std::to_string(line) + ": " + reason;
}

std::string MakeImagePath(const std::string& hexPath) {
    if (hexPath.empty()) return {};
    const size_t name = hexPath.find_last_of("/\\");
    const size_t dot = hexPath.rfind('.');
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) return hexPath + ".bin";
    return hexPath.substr(0, dot + 1) + "bin";
}

bool ImageIsHexFile(const std::string& hexPath) {
    const std::string imagePath = MakeImagePath(hexPath);
    if (hexPath.empty() || imagePath == hexPath) return !hexPath.empty();
    // Another spelling of the same file: letter case on a file system that
    // ignores it, or a link.
    std::error_code ec;
    return fs::equivalent(platform::PathFromUtf8(hexPath), platform::PathFromUtf8(imagePath), ec);
}

std::optional<HexError> ConvertHexFile(const std::string& hexPath, ImageArea& image, size_t& length) {
    std::error_code ec;
    const fs::path path = platform::PathFromUtf8(hexPath);
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) return HexError{HexError::Kind::Missing, hexPath, 0, {}};
    return ConvertHexStream(in, hexPath, image, length);
}

std::optional<HexError> ConvertHexStream(std::istream& in, const std::string& hexPath, ImageArea& image,
                                         size_t& length) {
    LineReader reader(in);
    image.fill(0x00);
    size_t imageLength = 0;
    uint32_t base = 0;  // from the extended address records (02, 04)

    for (unsigned lineNumber = 1;; ++lineNumber) {
        const LineReader::Result got = reader.Next();
        if (got == LineReader::End)
            return BadRecord(hexPath, lineNumber, "the end record (type 01) is missing: the file is cut short");
        if (got == LineReader::Failed) return HexError{HexError::Kind::ReadFailed, hexPath, lineNumber, {}};
        if (got == LineReader::TooLong) return BadRecord(hexPath, lineNumber, "the line is too long");
        std::string_view text = reader.Text();
        while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
        if (text.empty()) continue;

        if (text[0] != ':') return BadRecord(hexPath, lineNumber, "the line does not start with ':'");
        text.remove_prefix(1);
        for (const char c : text)
            if (HexDigitValue(c) < 0) return BadRecord(hexPath, lineNumber, "a character is not a hexadecimal digit");
        // count, address (2), type, data, checksum
        const size_t count =
            text.size() >= 2 ? static_cast<size_t>(HexDigitValue(text[0]) * 16 + HexDigitValue(text[1])) : 0;
        if (text.size() < 10 || text.size() != 10 + 2 * count)
            return BadRecord(hexPath, lineNumber, "the byte count does not match the line length");
        uint8_t bytes[5 + 255];
        uint8_t sum = 0;
        for (size_t i = 0; i < text.size() / 2; ++i) {
            bytes[i] = static_cast<uint8_t>(HexDigitValue(text[2 * i]) * 16 + HexDigitValue(text[2 * i + 1]));
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        if (sum != 0) return BadRecord(hexPath, lineNumber, "wrong checksum");
        const uint32_t address = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
        const uint8_t type = bytes[3];
        const uint8_t* data = bytes + 4;

        if (type == 0x00) {
            StoreData(image, imageLength, base, address, data, count);
        } else if (type == 0x01) {
            break;  // end of file: later lines are not read
        } else if (type == 0x02 || type == 0x04) {
            if (count != 2) return BadRecord(hexPath, lineNumber, "an address record must hold 2 bytes");
            const uint32_t value = static_cast<uint32_t>(data[0]) << 8 | data[1];
            base = type == 0x02 ? value << 4 : value << 16;
        } else if (type == 0x03 || type == 0x05) {
            // start address: nothing to store
        } else {
            static const char kDigits[] = "0123456789ABCDEF";
            return BadRecord(hexPath, lineNumber,
                             std::string("unknown record type ") + kDigits[type >> 4] + kDigits[type & 15]);
        }
    }

    // Vector move: a reset vector pointing just past the image area is
    // replaced by the three bytes at kMovedVectorAddress.
    if (image[1] == (kImageAreaSize >> 8) && image[2] == (kImageAreaSize & 0xFF)) {
        for (size_t i = 0; i < 3; ++i) {
            image[i] = image[kMovedVectorAddress + i];
            image[kMovedVectorAddress + i] = 0x00;
        }
    }
    length = imageLength;
    return std::nullopt;
}

ImageFileResult WriteImageFile(const std::string& hexPath) {
    ImageFileResult result;
    if (ImageIsHexFile(hexPath)) {
        result.error = HexError{HexError::Kind::IsImage, hexPath, 0, {}};
        return result;
    }
    const fs::path imagePath = platform::PathFromUtf8(MakeImagePath(hexPath));
    platform::ReplacementFile out(imagePath);
    if (!out.IsOpen()) return result;  // cannot write there: nothing converted, old image kept

    ImageArea image;
    size_t length = 0;
    result.error = ConvertHexFile(hexPath, image, length);
    if (!result.error && out.Write(image.data(), length) && out.Commit()) {
        result.written = true;
        return result;
    }
    out.Discard();
    // No stale image may stand in for the HEX file that failed.
    std::error_code ec;
    fs::remove(imagePath, ec);
    return result;
}

void ShowHexError(platform::Dialogs& dialogs, const void* owner, const HexError& error) {
    dialogs.MessageBox(owner, error.Text(), "Error", platform::MessageIcon::Error);
}

}  // namespace gang
