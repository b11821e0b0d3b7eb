/*
 * Checks which file FindFileByExtension picks from a folder. Each case builds a real folder, runs
 * the search and compares the full path put in out, where an empty string means that nothing was
 * found.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/firmware_file.h"

namespace quillet::testing {
namespace {

using FirmwareFileTest = QuilletFixture;

TEST_F(FirmwareFileTest, FirmwareFileIsFirstDumpByName) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        std::string chosen;  // empty: none
    };
    // The extension matches in either case and must end the name. Order goes by name, not by
    // creation: m.dump wins though z.dump is written first. The folder d.dump sorts before e.dump
    // but is no file, so it is passed over.
    const Case cases[] = {
        {{"a.txt", "b.DUMP", "c.dump"}, {}, "b.DUMP"},
        {{"z.dump", "m.dump"}, {}, "m.dump"},
        {{"x.dump.bak", "x.dumps", "dump", "e.dump"}, {"d.dump"}, "e.dump"},
        {{"x.dump.bak", "x.dumps", "dump"}, {"d.dump"}, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        for (auto& f : c.files) WriteFile(f, "1");
        for (auto& d : c.dirs) std::filesystem::create_directory(folder_ / d);
        std::string out;
        FindFileByExtension(Folder(), ".dump", out);
        EXPECT_EQ(out, c.chosen.empty() ? "" : Folder() + c.chosen) << c.chosen;
    }
}

TEST_F(FirmwareFileTest, FolderTooLongOrMissingFindsNothing) {
    std::string out;
    FindFileByExtension(Folder() + std::string(300, 'a') + "/", ".dump", out);
    EXPECT_EQ(out, "");
    FindFileByExtension(Folder() + "missing/", ".dump", out);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quillet::testing
