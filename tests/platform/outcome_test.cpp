// HID statuses and result codes: what logs and the line rely on.
#include "platform/hid/hid.h"
#include "platform/records/outcome.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// FromErrno puts the system's text for the error after the operation's name. WithContext returns a
// new status and leaves the one it is called on as it was, so one failure can be worded
// differently by different callers.
TEST(HidStatus, CarriesTheOsReasonAndEachLayersContext) {
    const hid::Status ok;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ok.WithContext("erase request").ok()) << "context never turns ok into a failure";

    const hid::Status failed = hid::Status::FromErrno(EPIPE, "ioctl HIDIOCSFEATURE");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.osError(), EPIPE);
    EXPECT_EQ(failed.message(), "ioctl HIDIOCSFEATURE: Broken pipe");

    // Context goes in front, so the layer added last is read first, and the errno value survives
    // both layers.
    const hid::Status layered = failed.WithContext("block 5").WithContext("write pass 3");
    EXPECT_EQ(layered.message(), "write pass 3: block 5: ioctl HIDIOCSFEATURE: Broken pipe");
    EXPECT_EQ(layered.osError(), EPIPE);
}

TEST(ResultCodes, NumbersAndNamesAreFixed) {
    // Stored in logs and on the line server: a changed number or name would
    // misread every record written before.
    const struct {
        records::ResultCode code;
        int number;
        const char* name;
    } pinned[] = {
        {records::ResultCode::Passed, 0, "passed"},
        {records::ResultCode::Stopped, 1, "stopped"},
        {records::ResultCode::EraseFailed, 14, "erase-failed"},
        {records::ResultCode::InfoBlockRejected, 17, "info-block-rejected"},
        {records::ResultCode::FinishRejected, 18, "finish-rejected"},
        {records::ResultCode::NoSerialLeft, 19, "no-serial-left"},
        {records::ResultCode::PageChecksumMismatch, 46, "page-checksum-mismatch"},
        {records::ResultCode::WrongImage, 60, "wrong-image"},
        {records::ResultCode::LineUnreachable, 61, "line-unreachable"},
        {records::ResultCode::JournalNotWritable, 62, "journal-not-writable"},
        {records::ResultCode::JobSerialsUsedUp, 63, "job-serials-used-up"},
    };
    // The expected numbers and names are literals, not taken from the enumeration, so renumbering
    // or renaming one of these codes fails here.
    for (const auto& p : pinned) {
        EXPECT_EQ(static_cast<int>(p.code), p.number) << p.name;
        EXPECT_EQ(records::ResultCodeName(p.code), p.name);
    }
    // A set's insert reports false for a value it already holds, which is how a reused number or
    // name shows. The same loop takes each name back to its code.
    std::set<int> numbers;
    std::set<std::string_view> names;
    for (records::ResultCode code : records::AllResultCodes()) {
        EXPECT_TRUE(numbers.insert(static_cast<int>(code)).second) << "number used twice";
        EXPECT_TRUE(names.insert(records::ResultCodeName(code)).second) << "name used twice";
        EXPECT_EQ(records::ResultCodeFromName(records::ResultCodeName(code)), code);
    }
    // Lookup goes by the exact code name: a text such as "Erase Fail" finds nothing. A number
    // without a code still gets a printable name.
    EXPECT_FALSE(records::ResultCodeFromName("Erase Fail"));
    EXPECT_EQ(records::ResultCodeName(static_cast<records::ResultCode>(999)), "unknown");
}

#ifdef HFT_README
// The README's "Result codes" table is where people look a code up: one row
// per code, in number order, with the name the logs carry.
TEST(ResultCodes, ReadmeTableListsEveryCodeWithItsName) {
    std::ifstream in(HFT_README);
    ASSERT_TRUE(in) << HFT_README;
    std::vector<std::string> rows;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Any line starting with # decides anew whether the section is on, so the next heading of
        // whatever level ends it.
        if (line.rfind('#', 0) == 0) inSection = line == "### Result codes";
        // "| 14 | `erase-failed` | ..."
        if (inSection && line.size() > 2 && line.rfind("| ", 0) == 0 &&
            std::isdigit(static_cast<unsigned char>(line[2])))
            rows.push_back(line.substr(0, line.find(" | ", line.find('`'))));
    }
    // Built in the shape the cut above leaves: from "| 14 | `erase-failed` | ..." it keeps "| 14 |
    // `erase-failed`", so the wording of later columns is free.
    std::vector<std::string> expected;
    for (records::ResultCode code : records::AllResultCodes())
        expected.push_back("| " + std::to_string(static_cast<int>(code)) + " | `" +
                           std::string(records::ResultCodeName(code)) + "`");
    // Comparing whole vectors also catches a missing, extra or misplaced row.
    EXPECT_EQ(rows, expected);
}
#endif

}  // namespace
