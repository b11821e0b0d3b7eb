/*
 * Writes small HEX texts to a scratch folder, converts them and compares the image bytes, the
 * length and the exact error text. WriteImageFile puts the image file beside the HEX file, while
 * ConvertHexFile and ConvertHexStream fill an area in memory, and the tables run the same text
 * through both the file and the memory route. The area starts as zeros and the image ends one past
 * the highest byte a record put into it. A conversion that fails on the HEX text leaves no image
 * file and does not touch the caller's length.
 */
#include "gang_programmer/image/hex_image.h"
#include "harness/gang/recording_dialogs.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <vector>

using namespace gang;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One record with a correct checksum, upper-case digits, LF line end.
std::string Rec(int type, uint32_t address, const Bytes& data) {
    char buf[16];
    // The checksum makes all bytes of the record add up to 0 modulo 256. For type 0, address 0 and
    // the single byte 1 the sum is 1 + 1 = 2, so the checksum is 0xFE and the line reads
    // :0100000001FE.
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
    std::string line = std::string(":") + buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum = static_cast<uint8_t>(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(0x100 - sum));
    return line + buf + "\n";
}

const std::string kEnd = ":00000001FF\n";

class HexImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        hexPath_ = (dir_ / "mouse.hex").string();
        imagePath_ = (dir_ / "mouse.bin").string();
    }

    // Binary mode keeps LF from becoming CR LF on some platforms, which the line-end cases depend
    // on. The temporary stream closes at the end of the statement, so the text is in the file
    // before a conversion opens it.
    void PutHex(const std::string& text) { std::ofstream(hexPath_, std::ios::binary) << text; }
    Bytes Image() {
        // A missing file reads as no bytes, just like an empty image. Tests that expect an empty
        // image must therefore also check that the file exists or count the files.
        std::ifstream in(imagePath_, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void PutOldImage() { std::ofstream(imagePath_, std::ios::binary) << "old image"; }
    size_t FilesInDir() {
        // Counts every entry in the folder, so a temporary file left behind by a conversion shows
        // up.
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    // Must stay above dir_, whose initializer asks it for the path; members are initialized in the
    // order of declaration.
    testsupport::ScratchFolder scratch_{"hex_image_test"};
    fs::path dir_ = scratch_.Path();
    std::string hexPath_, imagePath_;
};

TEST(MakeImagePath, Table) {
    const struct {
        const char* hex;
        const char* image;
    } cases[] = {
        {"C:\\fw\\mouse.hex", "C:\\fw\\mouse.bin"},
        {"/home/op/mouse.HEX", "/home/op/mouse.bin"},
        {"/home/op/mouse.v2.hex", "/home/op/mouse.v2.bin"},
        {"/home/a.b/fw", "/home/a.b/fw.bin"},
        {"fw.v2/firmware", "fw.v2/firmware.bin"},
        {"C:\\fw.v2\\firmware", "C:\\fw.v2\\firmware.bin"},
        {"fw", "fw.bin"},
        {"", ""},
        {"fw.", "fw.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeImagePath(c.hex), c.image) << c.hex;
}

// Successful conversions: the image file's bytes, no error.
TEST_F(HexImageTest, ConversionTable) {
    // Builds a long expected image from a few parts, with zeros everywhere else, as gaps in the
    // HEX data read. Each part must fit within length, since the copy does not check it.
    auto expect = [](std::initializer_list<std::pair<size_t, Bytes>> parts, size_t length) {
        Bytes image(length, 0);
        for (const auto& [at, bytes] : parts)
            for (size_t i = 0; i < bytes.size(); ++i) image[at + i] = bytes[i];
        return image;
    };
    Bytes sixteen(16);
    // Sixteen different values show which part of a record survives: from 0x37F8 the first eight
    // fill the area up to 0x3800 and the other eight are dropped.
    for (int i = 0; i < 16; ++i) sixteen[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);

    // In the vector move, an image starting with 0x02 0x38 0x00 gets its first three bytes
    // replaced by those at 0x37FB to 0x37FD, which then read 0. The length does not shrink: data
    // up to 0x37FD still gives 0x37FE. A segment address counts 16 bytes per unit, so 0x0100 with
    // offset 2 lands at 0x1002; a linear address supplies the upper 16 bits, so 1 puts offset 0x10
    // at 0x10010, outside the area.
    const struct {
        const char* name;
        std::string hex;
        Bytes image;
    } cases[] = {
        {"only the end line", kEnd, {}},
        {"lines after the end are ignored", Rec(0, 0, {1}) + kEnd + Rec(0, 4, {9}) + "garbage\n", {1}},
        {"end line in lower case", Rec(0, 0, {1}) + ":00000001ff\n" + Rec(0, 4, {9}), {1}},
        {"end line without line end", Rec(0, 0, {1}) + ":00000001FF", {1}},
        {"CR LF lines", ":020000000102FB\r\n:00000001FF\r\n", {1, 2}},
        {"blank lines and trailing blanks", "\n" + Rec(0, 0, {1}).insert(13, " \t") + "   \n\r\n" + kEnd, {1}},
        {"lower-case digits", ":02000000abcd86\n" + kEnd, {0xAB, 0xCD}},
        {"gap reads 0x00", Rec(0, 0, {1}) + Rec(0, 4, {5}) + kEnd, {1, 0, 0, 0, 5}},
        {"later record overwrites", Rec(0, 0, {1, 2, 3}) + Rec(0, 1, {7}) + kEnd, {1, 7, 3}},
        {"record across the end of the area", Rec(0, 0x37F8, sixteen) + kEnd,
         expect({{0x37F8, Bytes(sixteen.begin(), sixteen.begin() + 8)}}, kImageAreaSize)},
        {"record at 0x3800 dropped, later records read",
         Rec(0, 0x3800, {1}) + Rec(0, 0xFFF0, {2}) + Rec(0, 2, {3}) + kEnd,
         {0, 0, 3}},
        {"vector move", Rec(0, 0, {0x02, 0x38, 0x00, 0x11}) + Rec(0, 0x37FB, {0xC1, 0xC2, 0xC3}) + kEnd,
         expect({{0, {0xC1, 0xC2, 0xC3, 0x11}}}, 0x37FE)},
        {"vector move without data at the end", Rec(0, 0, {0x02, 0x38, 0x00, 0x11}) + kEnd, {0, 0, 0, 0x11}},
        {"no move when byte 2 is not 0x00", Rec(0, 0, {0x02, 0x38, 0x01}) + Rec(0, 0x37FB, {0xC1}) + kEnd,
         expect({{0, {0x02, 0x38, 0x01}}, {0x37FB, {0xC1}}}, 0x37FC)},
        {"no move when byte 1 is not 0x38", Rec(0, 0, {0x02, 0x37, 0x00}) + Rec(0, 0x37FB, {0xC1}) + kEnd,
         expect({{0, {0x02, 0x37, 0x00}}, {0x37FB, {0xC1}}}, 0x37FC)},
        {"linear address moves data out of the area",
         Rec(4, 0, {0x00, 0x01}) + Rec(0, 0x0010, {1}) + Rec(4, 0, {0x00, 0x00}) + Rec(0, 1, {2}) + kEnd,
         {0, 2}},
        {"segment address moves data", Rec(2, 0, {0x01, 0x00}) + Rec(0, 0x0002, {7}) + kEnd,
         expect({{0x1002, {7}}}, 0x1003)},
        {"segment address above 0x3800",
         Rec(2, 0, {0x03, 0x80}) + Rec(0, 0, {7}) + Rec(2, 0, {0, 0}) + Rec(0, 0, {6}) + kEnd,
         {6}},
        {"start address records skipped",
         Rec(3, 0, {0, 0, 1, 2}) + Rec(5, 0, {0, 0, 1, 2}) + Rec(0, 0, {4}) + kEnd,
         {4}},
    };
    for (const auto& c : cases) {
        PutHex(c.hex);
        const ImageFileResult result = WriteImageFile(hexPath_);
        EXPECT_TRUE(result.written) << c.name;
        EXPECT_FALSE(result.error) << c.name;
        EXPECT_EQ(Image(), c.image) << c.name;
        EXPECT_EQ(FilesInDir(), 2u) << c.name;  // HEX and image, no temporary file

        // A length that no case produces, so a conversion that forgets to set it fails the
        // comparison.
        size_t length = 12345;
        ImageArea work;
        // Filled with a non-zero byte so that anything the conversion fails to clear beyond the
        // image is found below.
        work.fill(0x5A);
        EXPECT_FALSE(ConvertHexFile(hexPath_, work, length)) << c.name;
        EXPECT_EQ(length, c.image.size()) << c.name;
        for (size_t i = c.image.size(); i < kImageAreaSize; ++i)
            if (work[i] != 0) {
                ADD_FAILURE() << c.name << ": byte " << i << " beyond the image is not 0";
                // One report per case is enough; an area that was not cleared would otherwise give
                // thousands.
                break;
            }
    }
}

// Bad records: the conversion fails with an error naming file and line,
// and no image file is left, not even an older one.
TEST_F(HexImageTest, BadRecordTable) {
    const struct {
        const char* name;
        std::string hex;
        unsigned line;
        const char* message;  // the text after "<path>: "
    } cases[] = {
        {"bad checksum", Rec(0, 0, {1}) + ":0100000001FF\n", 2, "bad record at line 2: wrong checksum"},
        {"bad digit", ":01000000G1FE\n", 1, "bad record at line 1: a character is not a hexadecimal digit"},
        {"blank inside", ":0100 000001FE\n", 1, "bad record at line 1: a character is not a hexadecimal digit"},
        {"count too large", ":0200000001FD\n", 1,
         "bad record at line 1: the byte count does not match the line length"},
        {"count too small", ":010000000102FC\n", 1,
         "bad record at line 1: the byte count does not match the line length"},
        {"too short", ":000000\n", 1, "bad record at line 1: the byte count does not match the line length"},
        {"colon only", ":\n", 1, "bad record at line 1: the byte count does not match the line length"},
        {"no colon", "\n\n0100000001FE\n", 3, "bad record at line 3: the line does not start with ':'"},
        {"leading blank", " :0100000001FE\n", 1, "bad record at line 1: the line does not start with ':'"},
        {"unknown type", Rec(0, 0, {1}) + "\n" + Rec(6, 0, {1}), 3, "bad record at line 3: unknown record type 06"},
        {"address record of 1 byte", Rec(4, 0, {1}), 1, "bad record at line 1: an address record must hold 2 bytes"},
        {"bad end record", Rec(0, 0, {1}) + ":00000001FE\n", 2, "bad record at line 2: wrong checksum"},
        {"line too long", ":" + std::string(2000, '0') + "\n", 1, "bad record at line 1: the line is too long"},
        {"no end record", Rec(0, 0, {1, 2}), 2,
         "bad record at line 2: the end record (type 01) is missing: the file is cut short"},
        {"empty file", "", 1, "bad record at line 1: the end record (type 01) is missing: the file is cut short"},
        {"cut inside the data", Rec(0, 0, {1, 2}) + Rec(0, 2, {3}) + "\n\n", 5,
         "bad record at line 5: the end record (type 01) is missing: the file is cut short"},
    };
    for (const auto& c : cases) {
        PutHex(c.hex);
        // An older image is put there first, so its absence afterwards proves that the failed
        // conversion removed it rather than just not writing one.
        PutOldImage();
        const ImageFileResult result = WriteImageFile(hexPath_);
        EXPECT_FALSE(result.written) << c.name;
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->kind, HexError::Kind::BadRecord) << c.name;
        EXPECT_EQ(result.error->file, hexPath_) << c.name;
        EXPECT_EQ(result.error->line, c.line) << c.name;
        EXPECT_EQ(result.error->Text(), hexPath_ + ": " + c.message) << c.name;
        EXPECT_FALSE(fs::exists(imagePath_)) << c.name;
        EXPECT_EQ(FilesInDir(), 1u) << c.name;  // only the HEX file

        ImageArea work;
        // An arbitrary mark that must survive, since a failed conversion leaves the caller's
        // length alone.
        size_t length = 77;
        const auto error = ConvertHexFile(hexPath_, work, length);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->Text(), hexPath_ + ": " + c.message) << c.name;
        EXPECT_EQ(length, 77u) << c.name;
    }
}

TEST_F(HexImageTest, MissingHexFile) {
    PutOldImage();
    const ImageFileResult result = WriteImageFile(hexPath_);
    EXPECT_FALSE(result.written);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HexError::Kind::Missing);
    EXPECT_EQ(result.error->file, hexPath_);
    // No line was reached, so the number is 0. The text also differs from that of a bad record:
    // the message follows the path without a colon.
    EXPECT_EQ(result.error->line, 0u);
    EXPECT_EQ(result.error->Text(), hexPath_ + "不存在！");
    EXPECT_FALSE(fs::exists(imagePath_));
    EXPECT_EQ(FilesInDir(), 0u);

    ImageArea work;
    size_t length = 77;
    const auto error = ConvertHexFile(hexPath_, work, length);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), hexPath_ + "不存在！");
    EXPECT_EQ(length, 77u);
}

// A stream that gives `first` and then fails, as a disk that goes away does.
class FailingAfter : public std::streambuf {
public:
    explicit FailingAfter(std::string first) : first_(std::move(first)) {}

protected:
    int_type underflow() override {
        // The standard stream classes catch this and set badbit, unless told to pass exceptions
        // on. That is how the reader can tell a failure from a normal end of file.
        if (given_) throw std::ios_base::failure("the medium went away");
        given_ = true;
        // The read pointers point into first_, so the string must stay unchanged while the stream
        // is in use.
        setg(first_.data(), first_.data(), first_.data() + first_.size());
        // Hands back the first character without consuming it, as underflow must. The string must
        // not be empty, as its first character is reported as present; to_int_type keeps a 0xFF
        // byte from looking like the end of the file.
        return traits_type::to_int_type(first_[0]);
    }

private:
    std::string first_;
    bool given_ = false;
};

// Text from a stream converts as the same text in a file does; a stream that
// fails part-way gives a read error at the line it stopped in, never an image.
TEST_F(HexImageTest, StreamConvertsAsItsFileAndAFailedReadNamesTheLine) {
    const std::string text = Rec(0, 0, {1, 2, 3}) + Rec(0, 0x10, {9}) + kEnd;
    PutHex(text);
    ImageArea fromFile, fromStream;
    size_t fileLength = 0, streamLength = 0;
    ASSERT_FALSE(ConvertHexFile(hexPath_, fromFile, fileLength));
    std::istringstream in(text);
    ASSERT_FALSE(ConvertHexStream(in, "memory", fromStream, streamLength));
    // The highest byte written is at 0x10, so the length is 0x11 although only four bytes were
    // given.
    EXPECT_EQ(streamLength, 0x11u);
    EXPECT_EQ(streamLength, fileLength);
    EXPECT_EQ(fromStream, fromFile);

    // One whole buffer of the reader's, record and blank lines, then the failure.
    const std::string first = Rec(0, 0, {1}) + std::string(4096 - Rec(0, 0, {1}).size(), '\n');
    FailingAfter failing(first);
    std::istream broken(&failing);
    size_t length = 77;
    const auto error = ConvertHexStream(broken, hexPath_, fromStream, length);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, HexError::Kind::ReadFailed);
    EXPECT_EQ(error->Text(), hexPath_ + ": read error at line " + std::to_string(4096 - Rec(0, 0, {1}).size() + 2));
    EXPECT_EQ(length, 77u);
}

// How every caller shows an error: its text, caption "Error", the error icon,
// owned by the window that asked.
TEST_F(HexImageTest, ShowHexErrorShowsTheTextAsAnError) {
    PutHex(Rec(0, 0, {1}) + ":0100000001FF\n");
    ImageArea work;
    size_t length = 0;
    const auto error = ConvertHexFile(hexPath_, work, length);
    ASSERT_TRUE(error);
    harness::RecordingDialogs dialogs;
    // Only the address matters: the dialog must receive the very pointer the caller passed.
    const int owner = 0;
    ShowHexError(dialogs, &owner, *error);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, hexPath_ + ": bad record at line 2: wrong checksum");
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_EQ(dialogs.messages[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(dialogs.messages[0].owner, &owner);
}

// A HEX file whose image would be itself is refused and never touched, in
// every spelling that names the same file.
TEST_F(HexImageTest, HexFileThatIsItsOwnImageIsRefusedAndKept) {
    // Valid HEX text, so the refusal can only come from the name and not from the contents.
    const std::string hex = Rec(0, 0, {1, 2}) + kEnd;
    const std::string names[] = {"fw.bin", "fw.BIN", "fw.Bin"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << hex;
        // Where the file system ignores case, fw.BIN's image fw.bin is
        // fw.BIN itself; elsewhere a link stands in for that.
#ifndef _WIN32
        if (name != "fw.bin") fs::create_symlink(dir_ / name, dir_ / "fw.bin");
#endif
        // For fw.BIN the image path is fw.bin, a different string that leads to the same file.
        // Comparing the two paths as text would miss this, and writing the image would destroy the
        // HEX file.
        EXPECT_TRUE(ImageIsHexFile(path));
        const ImageFileResult result = WriteImageFile(path);
        EXPECT_FALSE(result.written);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, HexError::Kind::IsImage);
        EXPECT_EQ(result.error->Text().rfind(path + ": ", 0), 0u) << result.error->Text();
        {
            std::ifstream in(path, std::ios::binary);  // closed before the folder goes
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), hex);
        }
        // The next name needs an empty folder, because creating the link fails if fw.bin is still
        // there.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Neither mouse.hex nor its image exists at this point, so missing files must not count as
    // being the same one.
    EXPECT_FALSE(ImageIsHexFile(hexPath_));
    EXPECT_FALSE(ImageIsHexFile(""));
}

// A file without an extension in a folder with a dot: the image is beside
// it, and a failed conversion removes nothing outside its own image.
TEST_F(HexImageTest, NameWithoutExtensionKeepsTheImageInItsFolder) {
    fs::create_directories(dir_ / "fw.v2");
    const std::string hex = (dir_ / "fw.v2" / "firmware").string();
    std::ofstream(hex, std::ios::binary) << Rec(0, 0, {7}) + kEnd;
    // This is the path that cutting at the last dot of the whole path would give: fw.v2/firmware
    // would turn into fw.bin one folder up.
    std::ofstream(dir_ / "fw.bin", std::ios::binary) << "not ours";
    EXPECT_TRUE(WriteImageFile(hex).written);
    EXPECT_TRUE(fs::exists(dir_ / "fw.v2" / "firmware.bin"));
    std::ofstream(hex, std::ios::binary) << ":bad\n";
    // The failure removes the image of the run before, which is when a wrongly formed path would
    // delete the other file.
    EXPECT_TRUE(WriteImageFile(hex).error);
    EXPECT_TRUE(fs::exists(dir_ / "fw.bin")) << "a file the converter did not write stays";
    EXPECT_TRUE(fs::exists(hex));
}

TEST_F(HexImageTest, RebuildReplacesOldImage) {
    PutOldImage();
    PutHex(Rec(0, 0, {1, 2, 3}) + kEnd);
    EXPECT_TRUE(WriteImageFile(hexPath_).written);
    EXPECT_EQ(Image(), (Bytes{1, 2, 3}));
    // The end record alone makes an image of 0 bytes, so nothing of the three older bytes may
    // remain.
    PutHex(kEnd);
    EXPECT_TRUE(WriteImageFile(hexPath_).written);
    EXPECT_EQ(Image(), Bytes{});
    // Needed beside the comparison above, because Image() also returns no bytes when the file is
    // missing.
    EXPECT_TRUE(fs::exists(imagePath_));
}

TEST_F(HexImageTest, ImageFolderNotWritableConvertsNothing) {
    // The image file cannot be created: no conversion, so no error either.
    const ImageFileResult result = WriteImageFile((dir_ / "missing" / "fw.hex").string());
    // The HEX file is missing as well, yet no Missing error is given, so creating the image file
    // comes before reading the HEX. Callers must check written too, since having no error does not
    // mean that an image exists.
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.error);
}

}  // namespace
