/*
 * Carries a firmware image to the touchpad over two HID handles and reduces the whole exchange to
 * one outcome. BurnFirmware builds a Transfer and calls Run, which opens the file anew for each
 * Attempt until one passes, the attempts are used up, the line refuses or a stop is seen. Commands
 * and their replies use hDevice_, image bytes use hData_, and both share one report buffer. The
 * current step's name and the last HID status are kept as members from which an outcome is worded,
 * so step_ must be set before anything in that step can fail or stop.
 */
#include "touchpad_updater/page_program.h"

#include "touchpad_updater/quillet.h"

#include "platform/files.h"
#include "platform/precise_wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace quillet {

// `image` must hold all kPageCount pages in full. The addition may carry into the high byte, but
// only the low byte is rotated, which makes the result depend on byte order. From 0, byte 0x81
// gives 0x0081 and after the rotation 0x0003; byte 0xFF then gives 0x0102 and 0x0104.
std::array<uint16_t, kPageCount> CalcPageChecksums(const uint8_t* image) {
    std::array<uint16_t, kPageCount> sums{};
    for (int p = 0; p < kPageCount; ++p) {
        uint16_t s = 0;
        const uint8_t* page = image + p * kPageSize;
        for (int i = 0; i < kPageSize; ++i) {
            s = static_cast<uint16_t>(s + page[i]);
            const uint16_t low = s & 0xFF;
            s = static_cast<uint16_t>((s & 0xFF00) | (((low << 1) | (low >> 7)) & 0xFF));
        }
        sums[p] = s;
    }
    return sums;
}

namespace {

// Progress as the window shows it: the image read, then each page checked,
// then the transfer over, whatever its result.
constexpr int kProgressImageRead = 5;
// Sixteen pages lift the value from 5 to 85; the step to 100 comes from Run.
constexpr int kProgressPerPage = 5;
constexpr int kProgressDone = 100;

// The OS code a call on a missing handle reports, as the system gives it
// for a null handle (Windows: ERROR_INVALID_HANDLE).
#ifdef _WIN32
constexpr int kNoHandleError = ERROR_INVALID_HANDLE;
#else
constexpr int kNoHandleError = EBADF;
#endif

// One transfer: its attempts, each from the file's bytes to the end command.
// step_ names what is under way, for the outcome of a failure or a stop.
class Transfer {
public:
    // Keeps references and bare pointers to its arguments, so they must outlive it. A retryCnt of
    // zero or less still gives one attempt.
    Transfer(const Quillet& quillet, hid::Device* hDevice, hid::Device* hData, const std::string& dumpFilePath,
             IspNotifyTarget* window, const PauseClock& clock, const std::atomic<bool>* stop,
             records::ImageDigest* programmed, station::RunGate* line)
        : log_(quillet.debugLog),
          reportDelayMs_(quillet.context.reportDelayMs),
          attempts_(std::max(1, quillet.context.retryCnt)),
          hDevice_(hDevice),
          hData_(hData),
          dumpFilePath_(dumpFilePath),
          window_(window),
          clock_(clock),
          stop_(stop),
          programmed_(programmed),
          line_(line) {}

    records::Outcome Run();

private:
    using Code = records::ResultCode;

    // A relaxed load is enough because the flag is used as a plain yes or no and guards no other
    // data here. Without a flag the transfer cannot be stopped.
    bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    // Does not say whether a stop came during the wait, so the steps ask Stopped() themselves
    // before they touch the device again.
    void Pause(int ms) { DelayMs(ms, clock_, stop_); }
    void Post(int percent) {
        if (window_) window_->PostIspNotify(ISP_PROGRESS, percent);
    }
    // The HID calls; status_ keeps what the last one came to.
    bool Set(hid::Device* device) {
        noHandle_ = !device;
        status_ = device ? device->SetFeature(report_, sizeof report_) : NoHandle();
        return status_.Ok();
    }
    // Follows a Command and its Set, so the buffer still begins with the command report's id,
    // which tells the system which report to read. The reply overwrites the buffer.
    bool Get(hid::Device* device) {
        noHandle_ = !device;
        status_ = device ? device->GetFeature(report_, sizeof report_) : NoHandle();
        return status_.Ok();
    }
    static hid::Status NoHandle() { return hid::Status::Failed(kNoHandleError, "no device handle"); }
    // Clearing first keeps bytes of an earlier reply or data report out of the command.
    void Command(TouchpadCommand code, uint8_t argument) {
        std::memset(report_, 0, sizeof report_);
        report_[0] = kCommandReportId;
        report_[kCommandCodeByte] = code;
        report_[kCommandArgumentByte] = argument;
    }
    // How the attempt ends in the current step.
    records::Outcome Stop() const { return records::Outcome::Stop(step_); }
    records::Outcome Fail(Code code, const std::string& cause) const {
        return records::Outcome::Fail(code, step_, step_ + ": " + cause);
    }
    // After a failed HID call: a missing handle means no touchpad, whatever
    // the step.
    records::Outcome FailHid(Code code, const hid::Status& status) const {
        return Fail(noHandle_ ? Code::TouchpadMissing : code, status.Message());
    }
    // One attempt after the file was opened.
    records::Outcome Attempt(std::FILE* file);

    const DebugLog& log_;
    const int reportDelayMs_;
    const int attempts_;
    hid::Device* hDevice_;
    hid::Device* hData_;
    const std::string& dumpFilePath_;
    IspNotifyTarget* window_;
    const PauseClock& clock_;
    const std::atomic<bool>* stop_;
    records::ImageDigest* programmed_;
    station::RunGate* line_;
    bool refused_ = false;  // the line refused: no further attempt
    uint8_t image_[kImageSize];
    std::array<uint16_t, kPageCount> pageSums_{};
    uint8_t report_[kReportLength] = {};
    hid::Status status_;
    // Kept apart from status_ because a call on a real device may fail with the same OS code as a
    // missing handle.
    bool noHandle_ = false;
    // Appears in the outcome and opens its detail text, so its wording is what the user and the
    // log get to see.
    std::string step_;
    int progress_ = 0;
};

// `digits` is a minimum that leaves out the "0x": Hex(5, 4) gives "0x0005". Larger values are not
// cut, and a 32-bit one still fits the buffer.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

records::Outcome Transfer::Attempt(std::FILE* file) {
    // A file shorter than the image leaves zeros at the end, and these are sent and checksummed
    // like the rest. Clearing here also removes what an earlier attempt had read.
    std::memset(image_, 0, sizeof image_);
    const size_t read = std::fread(image_, 1, sizeof image_, file);
    if (std::ferror(file)) {
        // Copied at once, since the logging below may change errno.
        const int error = errno;
        log_.Print("ReadFile: read file err=%d", error);
        return Fail(Code::FirmwareUnreadable, "read " + dumpFilePath_ + ": " + std::generic_category().message(error));
    }
    // Taken from the bytes this attempt sends: the file may change before the
    // log line is written.
    const records::ImageDigest digest = records::DigestImage(image_, read);
    // Handed over before the line is asked, so the caller also has the digest of an image that was
    // refused or failed later.
    if (programmed_) *programmed_ = digest;
    // On a production line, the line has its say before the touchpad is touched.
    if (line_) {
        if (std::optional<records::Outcome> refusal = line_->CheckRun(digest)) {
            log_.Print("Refused by the line: %s", records::DescribeOutcome(*refusal).c_str());
            refused_ = true;
            return *refusal;
        }
    }
    // Summed over the zero-filled image, because the touchpad is sent full pages whatever the
    // file's length.
    pageSums_ = CalcPageChecksums(image_);
    for (int p = 0; p < kPageCount; ++p) log_.Print("Page %d Checksum = 0x%04x", p, pageSums_[p]);
    progress_ = kProgressImageRead;
    Post(progress_);

    step_ = "init burn";
    if (Stopped()) return Stop();
    Command(InitBurn, kInitBurnArgument);
    if (!Set(hDevice_)) {
        log_.Print("Send init burn cmd failed. err=0x%x", status_.OsError());
        return FailHid(Code::InitBurnFailed, status_);
    }
    Pause(kInitBurnWaitMs);
    if (Stopped()) return Stop();
    if (!Get(hDevice_)) {
        log_.Print("Init Fw Failed.");
        return FailHid(Code::InitBurnFailed, status_);
    }
    // A successful read only means that a report came back; these two bytes tell whether the
    // touchpad accepted the command.
    if (report_[kInitReplyByte1] != kInitReply1 || report_[kInitReplyByte2] != kInitReply2) {
        log_.Print("Init Fw Failed.");
        return Fail(Code::InitBurnFailed, "answered " + Hex(report_[kInitReplyByte1], 2) + " " +
                                              Hex(report_[kInitReplyByte2], 2) + ", not \"OK\"");
    }

    // Runs through the whole image and is not reset per page, so each page has to consume exactly
    // kPageSize bytes.
    const uint8_t* next = image_;
    for (int p = 0; p < kPageCount; ++p) {
        const std::string page = "page " + std::to_string(p);
        step_ = page + " start";
        if (Stopped()) return Stop();
        Command(StartBurn, static_cast<uint8_t>(p));
        if (!Set(hDevice_)) {
            log_.Print("Send start burn cmd failed. err=0x%x", status_.OsError());
            return FailHid(Code::PageStartFailed, status_);
        }
        Pause(kStartBurnWaitMs);
        step_ = page + " data";
        // Seven image bytes follow the id in each report but the last: 146 reports carry 1022
        // bytes and the 147th the remaining 2, which makes 1024 and leaves `next` at the start of
        // the following page.
        for (int j = 0; j < kReportsPerPage; ++j) {
            if (Stopped()) return Stop();
            // The buffer is not cleared: the 2-byte report keeps bytes 3-7
            // of the one before it.
            const size_t n = j < kReportsPerPage - 1 ? kDataBytesPerReport : kLastReportDataBytes;
            report_[0] = kDataReportId;
            std::memcpy(report_ + 1, next, n);
            next += n;
            if (!Set(hData_)) {
                log_.Print("Write block %d failed. err=0x%x", j, status_.OsError());
                return FailHid(Code::PageWriteFailed, status_.WithContext("report " + std::to_string(j)));
            }
            // Also runs after the page's last report, so kPageSentWaitMs below comes on top of it.
            Pause(reportDelayMs_);
        }
        Pause(kPageSentWaitMs);
        step_ = page + " checksum";
        if (Stopped()) return Stop();
        Command(GetChecksum, kChecksumArgument);
        if (!Set(hDevice_)) {
            log_.Print("Send checksum cmd for page %d failed. err=0x%x", p, status_.OsError());
            return FailHid(Code::PageChecksumFailed, status_);
        }
        Pause(kChecksumWaitMs);
        if (Stopped()) return Stop();
        if (!Get(hDevice_)) {
            log_.Print("Get checksum for page %d failed. err=0x%x, Data[4]=0x%x", p, status_.OsError(),
                       report_[kChecksumStatusByte]);
            return FailHid(Code::PageChecksumFailed, status_);
        }
        const uint8_t high = report_[kChecksumHighByte], low = report_[kChecksumLowByte];
        log_.Print("Get Page %d Checksum: high=0x%02x, low=0x%02x", p, high, low);
        const uint8_t status = report_[kChecksumStatusByte];
        // The touchpad sends its sum as two bytes: for an image sum of 0x1234 they must be 0x12
        // and 0x34. Matching bytes are not enough if the status is not kChecksumValid.
        if (status != kChecksumValid || high != (pageSums_[p] >> 8) || low != (pageSums_[p] & 0xFF)) {
            log_.Print("Checksum unmatch for page %d. devsum high=0x%x, low=0x%x", p, high, low);
            const std::string sums = "touchpad " + Hex((high << 8) | low, 4) + ", image " + Hex(pageSums_[p], 4);
            // The status is judged first, so a mismatch is reported only when the touchpad called
            // its own sum valid.
            if (status != kChecksumValid)
                return Fail(Code::PageChecksumFailed, "status " + std::to_string(status) + " (" + sums + ")");
            return Fail(Code::PageChecksumMismatch, sums);
        }
        // Counted only once the page's checksum has matched: 10 after page 0, 85 after page 15.
        progress_ += kProgressPerPage;
        Post(progress_);
    }

    Pause(kImageSentWaitMs);
    step_ = "end burn";
    if (Stopped()) return Stop();
    Command(EndBurn, kEndBurnArgument);
    if (!Set(hDevice_)) {
        log_.Print("Send end cmd failed. err=0x%x", status_.OsError());
        return FailHid(Code::EndBurnFailed, status_);
    }
    Pause(kEndBurnWaitMs);
    if (Stopped()) return Stop();
    // This reply only has to arrive; the result does not depend on its bytes.
    if (!Get(hDevice_)) {
        log_.Print("Get end failed. err=0x%x", status_.OsError());
        return FailHid(Code::EndBurnFailed, status_);
    }
    return records::Outcome::Pass();
}

// Repeats whole attempts, never single pages: a failure on page 7 starts again from the file and
// the init burn. The loop has no condition of its own and ends through the returns and the break.
records::Outcome Transfer::Run() {
    records::Outcome outcome;
    for (int attempt = 1;; ++attempt) {
        progress_ = 0;
        step_ = "firmware file";
        // Opened anew each time, so an attempt reads from the first byte and picks up a file
        // replaced in between. A file that cannot be opened ends the transfer without another
        // attempt.
        platform::UniqueFile file = platform::OpenRegularFileForReading(dumpFilePath_);
        if (!file)
            return Fail(Code::FirmwareUnreadable,
                        dumpFilePath_.empty() ? "no .dump file found" : "cannot open " + dumpFilePath_);
        outcome = Attempt(file.get());
        file.reset();
        // A stop seen here takes precedence over the attempt's own result and skips the closing
        // progress message.
        if (Stopped()) return Stop();
        if (outcome.Passed() || attempt >= attempts_ || refused_) break;
        // Renamed so that a stop during the wait is reported as stopped in "retry" and not in the
        // step that failed.
        step_ = "retry";
        Pause(kRetryWaitMs);
        if (Stopped()) return Stop();
        log_.Print("Retry");
    }
    Post(kProgressDone);
    return outcome;
}

}  // namespace

records::Outcome BurnFirmware(const Quillet& quillet, hid::Device* hDevice, hid::Device* hData,
                              const std::string& dumpFilePath, IspNotifyTarget* window, const PauseClock& clock,
                              const std::atomic<bool>* stop, records::ImageDigest* programmed, station::RunGate* line) {
    // Emptied first, so that no digest from an earlier call remains if the file is never read.
    if (programmed) *programmed = {};
    // 16 KB of image: kept off the worker's stack.
    auto transfer =
        std::make_unique<Transfer>(quillet, hDevice, hData, dumpFilePath, window, clock, stop, programmed, line);
    return transfer->Run();
}

}  // namespace quillet
