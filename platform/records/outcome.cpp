/*
 * Maps result codes to their stable names and back, and puts an outcome into one line of text.
 * Both lookups and the list of codes read the same table, so an entry added there reaches all
 * three. DescribeOutcome starts from the name and adds step and detail where present.
 */
#include "platform/records/outcome.h"

#include <array>
#include <utility>

namespace records {
namespace {

// Keep the rows in number order, since AllResultCodes hands them out as they stand. The size must
// match too: a spare element would be Passed with an empty name, and ResultCodeFromName would then
// accept empty text.
constexpr std::array<std::pair<ResultCode, std::string_view>, 25> kNames{{
    {ResultCode::Passed, "passed"},
    {ResultCode::Stopped, "stopped"},
    {ResultCode::DeviceOpenFailed, "device-open-failed"},
    {ResultCode::NoTimesLeft, "no-times-left"},
    {ResultCode::ImageUnreadable, "image-unreadable"},
    {ResultCode::ImageTooLarge, "image-too-large"},
    {ResultCode::EraseFailed, "erase-failed"},
    {ResultCode::WriteFailed, "write-failed"},
    {ResultCode::ReadBackFailed, "read-back-failed"},
    {ResultCode::InfoBlockRejected, "info-block-rejected"},
    {ResultCode::FinishRejected, "finish-rejected"},
    {ResultCode::NoSerialLeft, "no-serial-left"},
    {ResultCode::SerialNotStored, "serial-not-stored"},
    {ResultCode::TouchpadMissing, "touchpad-missing"},
    {ResultCode::FirmwareUnreadable, "firmware-unreadable"},
    {ResultCode::InitBurnFailed, "init-burn-failed"},
    {ResultCode::PageStartFailed, "page-start-failed"},
    {ResultCode::PageWriteFailed, "page-write-failed"},
    {ResultCode::PageChecksumFailed, "page-checksum-failed"},
    {ResultCode::PageChecksumMismatch, "page-checksum-mismatch"},
    {ResultCode::EndBurnFailed, "end-burn-failed"},
    {ResultCode::WrongImage, "wrong-image"},
    {ResultCode::LineUnreachable, "line-unreachable"},
    {ResultCode::JournalNotWritable, "journal-not-writable"},
    {ResultCode::JobSerialsUsedUp, "job-serials-used-up"},
}};

}  // namespace

std::string_view ResultCodeName(ResultCode code) {
    for (const auto& [c, name] : kNames)
        if (c == code) return name;
    // Not a name in the table, so ResultCodeFromName gives nullopt for it; ReasonOf in the
    // production log relies on that to spot unlisted codes.
    return "unknown";
}

std::optional<ResultCode> ResultCodeFromName(std::string_view name) {
    for (const auto& [c, n] : kNames)
        if (n == name) return c;
    return std::nullopt;
}

std::span<const ResultCode> AllResultCodes() {
    // Static because the returned span only points at the array.
    static const auto codes = [] {
        std::array<ResultCode, kNames.size()> out{};
        for (size_t i = 0; i < kNames.size(); ++i) out[i] = kNames[i].first;
        return out;
    }();
    return codes;
}

std::string DescribeOutcome(const Outcome& outcome) {
    std::string text(ResultCodeName(outcome.code));
    // Where the detail already begins with its step (each layer puts its
    // context in front), the step is not said twice.
    const bool detailNamesStep = !outcome.step.empty() && outcome.detail.rfind(outcome.step + ":", 0) == 0;
    // Step "page 7" with detail "page 7: no answer" gives only ": page 7: no answer" after the
    // name.
    if (!outcome.step.empty() && !detailNamesStep) text += " at " + outcome.step;
    if (!outcome.detail.empty()) text += ": " + outcome.detail;
    return text;
}

}  // namespace records
