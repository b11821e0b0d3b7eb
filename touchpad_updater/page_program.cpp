#include "touchpad_updater/page_program.h"

#include "touchpad_updater/quillet.h"

#include "platform/files.h"
#include "platform/precise_wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace quillet {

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
constexpr int kProgressPerPage = 5;
constexpr int kProgressDone = 100;

// What a HID call on a missing handle leaves as the system error: Windows
// says ERROR_INVALID_HANDLE for a null handle.
#ifdef _WIN32
constexpr int kNoHandleError = ERROR_INVALID_HANDLE;
#else
constexpr int kNoHandleError = EBADF;
#endif

// One transfer: its attempts, each from the file's bytes to the end command.
class Transfer {
public:
    Transfer(const Quillet& quillet, hid::Device* hDevice, hid::Device* hData, IspNotifyTarget* window,
             const PauseClock& clock, const std::atomic<bool>* stop, records::ImageDigest* programmed)
        : log_(quillet.debugLog),
          reportDelayMs_(quillet.context.reportDelayMs),
          attempts_(std::max(1, quillet.context.retryCnt)),
          hDevice_(hDevice),
          hData_(hData),
          window_(window),
          clock_(clock),
          stop_(stop),
          programmed_(programmed) {}

    bool Run(const std::string& dumpFilePath);

private:
    bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    void Pause(int ms) { DelayMs(ms, clock_, stop_); }
    void Post(int percent) {
        if (window_) window_->PostIspNotify(ISP_PROGRESS, percent);
    }
    // The HID calls; error_ holds the error code the failing call left.
    bool Set(hid::Device* device) {
        const hid::Status status = device ? device->setFeature(report_, sizeof report_) : NoHandle();
        error_ = status.osError();
        return status.ok();
    }
    bool Get(hid::Device* device) {
        const hid::Status status = device ? device->getFeature(report_, sizeof report_) : NoHandle();
        error_ = status.osError();
        return status.ok();
    }
    static hid::Status NoHandle() { return hid::Status::Failed(kNoHandleError, "no device handle"); }
    void Command(TouchpadCommand code, uint8_t argument) {
        std::memset(report_, 0, sizeof report_);
        report_[0] = kCommandReportId;
        report_[kCommandCodeByte] = code;
        report_[kCommandArgumentByte] = argument;
    }
    // One attempt after the file was opened; returns whether it completed.
    bool Attempt(std::FILE* file);

    const DebugLog& log_;
    const int reportDelayMs_;
    const int attempts_;
    hid::Device* hDevice_;
    hid::Device* hData_;
    IspNotifyTarget* window_;
    const PauseClock& clock_;
    const std::atomic<bool>* stop_;
    records::ImageDigest* programmed_;
    uint8_t image_[kImageSize];
    std::array<uint16_t, kPageCount> pageSums_{};
    uint8_t report_[kReportLength] = {};
    int error_ = 0;
    int progress_ = 0;
};

bool Transfer::Attempt(std::FILE* file) {
    std::memset(image_, 0, sizeof image_);
    const size_t read = std::fread(image_, 1, sizeof image_, file);
    if (std::ferror(file)) {
        log_.Print("ReadFile: read file err=%d", errno);
        return false;
    }
    // Taken from the bytes this attempt sends: the file may change before the
    // log line is written.
    if (programmed_) *programmed_ = records::DigestImage(image_, read);
    pageSums_ = CalcPageChecksums(image_);
    for (int p = 0; p < kPageCount; ++p) log_.Print("Page %d Checksum = 0x%04x", p, pageSums_[p]);
    progress_ = kProgressImageRead;
    Post(progress_);

    if (Stopped()) return false;
    Command(InitBurn, kInitBurnArgument);
    if (!Set(hDevice_)) {
        log_.Print("Send init burn cmd failed. err=0x%x", error_);
        return false;
    }
    Pause(kInitBurnWaitMs);
    if (Stopped()) return false;
    if (!Get(hDevice_) || report_[kInitReplyByte1] != kInitReply1 || report_[kInitReplyByte2] != kInitReply2) {
        log_.Print("Init Fw Failed.");
        return false;
    }

    const uint8_t* next = image_;
    for (int p = 0; p < kPageCount; ++p) {
        if (Stopped()) return false;
        Command(StartBurn, static_cast<uint8_t>(p));
        if (!Set(hDevice_)) {
            log_.Print("Send start burn cmd failed. err=0x%x", error_);
            return false;
        }
        Pause(kStartBurnWaitMs);
        for (int j = 0; j < kReportsPerPage; ++j) {
            if (Stopped()) return false;
            // The buffer is not cleared: the 2-byte report keeps bytes 3-7
            // of the one before it.
            const size_t n = j < kReportsPerPage - 1 ? kDataBytesPerReport : kLastReportDataBytes;
            report_[0] = kDataReportId;
            std::memcpy(report_ + 1, next, n);
            next += n;
            if (!Set(hData_)) {
                log_.Print("Write block %d failed. err=0x%x", j, error_);
                return false;
            }
            Pause(reportDelayMs_);
        }
        Pause(kPageSentWaitMs);
        if (Stopped()) return false;
        Command(GetChecksum, kChecksumArgument);
        if (!Set(hDevice_)) {
            log_.Print("Send checksum cmd for page %d failed. err=0x%x", p, error_);
            return false;
        }
        Pause(kChecksumWaitMs);
        if (Stopped()) return false;
        if (!Get(hDevice_)) {
            log_.Print("Get checksum for page %d failed. err=0x%x, Data[4]=0x%x", p, error_,
                       report_[kChecksumStatusByte]);
            return false;
        }
        const uint8_t high = report_[kChecksumHighByte], low = report_[kChecksumLowByte];
        log_.Print("Get Page %d Checksum: high=0x%02x, low=0x%02x", p, high, low);
        if (report_[kChecksumStatusByte] != kChecksumValid || high != (pageSums_[p] >> 8) ||
            low != (pageSums_[p] & 0xFF)) {
            log_.Print("Checksum unmatch for page %d. devsum high=0x%x, low=0x%x", p, high, low);
            return false;
        }
        progress_ += kProgressPerPage;
        Post(progress_);
    }

    Pause(kImageSentWaitMs);
    if (Stopped()) return false;
    Command(EndBurn, kEndBurnArgument);
    if (!Set(hDevice_)) {
        log_.Print("Send end cmd failed. err=0x%x", error_);
        return false;
    }
    Pause(kEndBurnWaitMs);
    if (Stopped()) return false;
    if (!Get(hDevice_)) {
        log_.Print("Get end failed. err=0x%x", error_);
        return false;
    }
    return true;
}

bool Transfer::Run(const std::string& dumpFilePath) {
    bool passed = false;
    for (int attempt = 1;; ++attempt) {
        progress_ = 0;
        platform::UniqueFile file = platform::OpenRegularFileForReading(dumpFilePath);
        if (!file) return false;
        passed = Attempt(file.get());
        file.reset();
        if (Stopped()) return false;
        if (passed || attempt >= attempts_) break;
        Pause(kRetryWaitMs);
        if (Stopped()) return false;
        log_.Print("Retry");
    }
    Post(kProgressDone);
    return passed;
}

}  // namespace

bool BurnFirmware(const Quillet& quillet, hid::Device* hDevice, hid::Device* hData, const std::string& dumpFilePath,
                  IspNotifyTarget* window, const PauseClock& clock, const std::atomic<bool>* stop,
                  records::ImageDigest* programmed) {
    if (programmed) *programmed = {};
    // 16 KB of image: kept off the worker's stack.
    auto transfer = std::make_unique<Transfer>(quillet, hDevice, hData, window, clock, stop, programmed);
    return transfer->Run(dumpFilePath);
}

}  // namespace quillet
