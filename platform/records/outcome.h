// How a slot run or a touchpad update ended: a stable result code, the step
// it ended in and the detail (the OS reason with each layer's context). The
// codes are stored in logs and sent to the line, so a number, once given,
// keeps its meaning; new codes take the next free number. The README's
// "Result codes" table says what each means and which step gives it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace records {

enum class ResultCode : int {
    Passed = 0,
    Stopped = 1,  // the operator (or closing the program) stopped it

    // RV31K508_MP_Tool, one slot's run.
    DeviceOpenFailed = 10,   // the data collection could not be opened
    NoTimesLeft = 11,        // the chip has no programming cycle left
    ImageUnreadable = 12,    // no image: file missing, unreadable, empty or bad HEX
    ImageTooLarge = 13,      // the image does not fit the chip
    EraseFailed = 14,        // the erase request was not taken
    WriteFailed = 15,        // every write pass failed
    ReadBackFailed = 16,     // every read-back pass failed or differed
    InfoBlockRejected = 17,  // the information block (direction, serial) was not written
    FinishRejected = 18,     // the finish request was not taken
    NoSerialLeft = 19,       // no serial number left that is neither reserved nor used
    SerialNotStored = 20,    // the next serial number could not be stored first

    // Quillet, one update.
    TouchpadMissing = 40,       // no touchpad handle to send to
    FirmwareUnreadable = 41,    // the firmware file could not be opened or read
    InitBurnFailed = 42,        // the init-burn request or its "OK" answer failed
    PageStartFailed = 43,       // a page's start-burn request failed
    PageWriteFailed = 44,       // a data report of a page was not taken
    PageChecksumFailed = 45,    // the checksum request or its answer failed
    PageChecksumMismatch = 46,  // the device's page checksum differs from the image's
    EndBurnFailed = 47,         // the end-burn request or its answer failed

    // A station on the line (either program), before the run.
    WrongImage = 60,          // the image is not the one the job pinned
    LineUnreachable = 61,     // no serial number left in the block and the line server is not there
    JournalNotWritable = 62,  // the production log cannot be written, so the run would go unrecorded
    JobSerialsUsedUp = 63,    // the line server has no serial number left in the job
};

// The code's stable name in logs and JSON ("erase-failed"); "unknown" for a
// number that has none.
std::string_view ResultCodeName(ResultCode code);
// The code a name stands for; nothing for a name that is not one.
std::optional<ResultCode> ResultCodeFromName(std::string_view name);
// Every code, in number order (for tables and tests).
std::span<const ResultCode> AllResultCodes();

struct Outcome {
    ResultCode code = ResultCode::Passed;
    std::string step;    // what was being done ("erase", "page 7 checksum"); empty for a pass
    std::string detail;  // the reason with its context ("erase request: ioctl HIDIOCSFEATURE: Broken pipe")

    bool passed() const { return code == ResultCode::Passed; }
    bool stopped() const { return code == ResultCode::Stopped; }
    static Outcome Pass() { return {}; }
    static Outcome Stop(std::string step) { return {ResultCode::Stopped, std::move(step), {}}; }
    static Outcome Fail(ResultCode code, std::string step, std::string detail) {
        return {code, std::move(step), std::move(detail)};
    }
};

// One line for people: "erase-failed at erase: erase request: ioctl
// HIDIOCSFEATURE: Broken pipe"; the parts that are empty are left out.
std::string DescribeOutcome(const Outcome& outcome);

}  // namespace records
