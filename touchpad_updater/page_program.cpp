#include "touchpad_updater/page_program.h"

#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/updater_context.h"

#include "platform/files.h"
#include "platform/precise_wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace quillet {

void CalcPageChecksums(const uint8_t* flash, uint32_t nSum[kPageCount]) {
    for (int p = 0; p < kPageCount; ++p) {
        uint16_t s = 0;
        const uint8_t* page = flash + p * kPageSize;
        for (int i = 0; i < kPageSize; ++i) {
            s = static_cast<uint16_t>(s + page[i]);
            const uint16_t low = s & 0xFF;
            s = static_cast<uint16_t>((s & 0xFF00) | (((low << 1) | (low >> 7)) & 0xFF));
        }
        nSum[p] = s;
    }
}

namespace {

// What a HID call on a missing handle leaves as the system error: Windows
// says ERROR_INVALID_HANDLE for a null handle.
#ifdef _WIN32
constexpr int kNoHandleError = ERROR_INVALID_HANDLE;
#else
constexpr int kNoHandleError = EBADF;
#endif

// One transfer's state: the buffers named as the updater names them.
class Transfer {
public:
    Transfer(hid::Device* hDevice, hid::Device* hData, IspNotifyTarget* window, const PauseClock& clock,
             const std::atomic<bool>* stop, records::ImageDigest* programmed)
        : hDevice_(hDevice), hData_(hData), window_(window), clock_(clock), stop_(stop), programmed_(programmed) {}

    int Run(const std::string& dumpFilePath);

private:
    bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    void Pause(int ms) { DelayMs(ms, clock_, stop_); }
    void Post(int percent) {
        if (window_) window_->PostIspNotify(ISP_PROGRESS, percent);
    }
    // The HID calls; err holds the error code the failing call left.
    bool Set(hid::Device* device) {
        const hid::Status status = device ? device->setFeature(Data, sizeof Data) : NoHandle();
        err = status.osError();
        return status.ok();
    }
    bool Get(hid::Device* device) {
        const hid::Status status = device ? device->getFeature(Data, sizeof Data) : NoHandle();
        err = status.osError();
        return status.ok();
    }
    static hid::Status NoHandle() { return hid::Status::Failed(kNoHandleError, "no device handle"); }
    void Command(TouchpadCommand code, uint8_t arg) {
        std::memset(Data, 0, sizeof Data);
        Data[0] = kCommandReportId;
        Data[1] = code;
        Data[2] = arg;
    }
    // One attempt after the file was opened; returns with success set or not.
    void Attempt(std::FILE* file);

    hid::Device* hDevice_;
    hid::Device* hData_;
    IspNotifyTarget* window_;
    const PauseClock& clock_;
    const std::atomic<bool>* stop_;
    records::ImageDigest* programmed_;
    uint8_t flash[kImageSize];
    uint32_t nSum[kPageCount];
    uint8_t Data[kReportLength] = {};
    int err = 0;
    int progress = 0;
    int success = 0;
};

void Transfer::Attempt(std::FILE* file) {
    std::memset(flash, 0, sizeof flash);
    const size_t read = std::fread(flash, 1, sizeof flash, file);
    if (std::ferror(file)) {
        DebugLog("ReadFile: read file err=%d", errno);
        return;
    }
    // Taken from the bytes this attempt sends: the file may change before the
    // log line is written.
    if (programmed_) *programmed_ = records::DigestImage(flash, read);
    CalcPageChecksums(flash, nSum);
    for (int p = 0; p < kPageCount; ++p) DebugLog("Page %d Checksum = 0x%04x", p, nSum[p]);
    progress = 5;
    Post(progress);

    if (Stopped()) return;
    Command(InitBurn, kInitBurnArgument);
    if (!Set(hDevice_)) {
        DebugLog("Send init burn cmd failed. err=0x%x", err);
        return;
    }
    Pause(10);
    if (Stopped()) return;
    if (!Get(hDevice_) || Data[1] != 'O' || Data[2] != 'K') {
        DebugLog("Init Fw Failed.");
        return;
    }

    const uint8_t* pos = flash;
    for (int p = 0; p < kPageCount; ++p) {
        if (Stopped()) return;
        Command(StartBurn, static_cast<uint8_t>(p));
        if (!Set(hDevice_)) {
            DebugLog("Send start burn cmd failed. err=0x%x", err);
            return;
        }
        Pause(15);
        for (int j = 0; j < kReportsPerPage; ++j) {
            if (Stopped()) return;
            // The buffer is not cleared: the 2-byte report keeps bytes 3-7
            // of the one before it.
            const size_t n = j < kReportsPerPage - 1 ? kDataBytesPerReport : kLastReportDataBytes;
            Data[0] = kDataReportId;
            std::memcpy(Data + 1, pos, n);
            pos += n;
            if (!Set(hData_)) {
                DebugLog("Write block %d failed. err=0x%x", j, err);
                return;
            }
            Pause(updaterContext.reportDelayMs);
        }
        Pause(30);
        if (Stopped()) return;
        Command(GetChecksum, kChecksumArgument);
        if (!Set(hDevice_)) {
            DebugLog("Send checksum cmd for page %d failed. err=0x%x", p, err);
            return;
        }
        Pause(6);
        if (Stopped()) return;
        if (!Get(hDevice_)) {
            DebugLog("Get checksum for page %d failed. err=0x%x, Data[4]=0x%x", p, err, Data[4]);
            return;
        }
        DebugLog("Get Page %d Checksum: high=0x%02x, low=0x%02x", p, Data[2], Data[3]);
        if (Data[4] == kChecksumValid && Data[2] == ((nSum[p] >> 8) & 0xFF) && Data[3] == (nSum[p] & 0xFF)) {
            progress += 5;
            Post(progress);
            continue;
        }
        DebugLog("Checksum unmatch for page %d. devsum high=0x%x, low=0x%x", p, Data[2], Data[3]);
        return;
    }

    Pause(30);
    if (Stopped()) return;
    Command(EndBurn, kEndBurnArgument);
    if (!Set(hDevice_)) {
        DebugLog("Send end cmd failed. err=0x%x", err);
        return;
    }
    Pause(5);
    if (Stopped()) return;
    if (!Get(hDevice_)) {
        DebugLog("Get end failed. err=0x%x", err);
        return;
    }
    success = 1;
}

int Transfer::Run(const std::string& dumpFilePath) {
    int a = 0;
    for (;;) {
        progress = 0;
        success = 0;
        platform::UniqueFile file = platform::OpenRegularFileForReading(dumpFilePath);
        if (!file) return 0;
        Attempt(file.get());
        file.reset();
        if (Stopped()) return 0;
        if (success) break;
        if (++a >= updaterContext.retryCnt) break;
        Pause(20);
        if (Stopped()) return 0;
        DebugLog("Retry");
    }
    Post(100);
    return success;
}

}  // namespace

int BurnFirmware(hid::Device* hDevice, hid::Device* hData, const std::string& dumpFilePath, IspNotifyTarget* window,
                 const PauseClock& clock, const std::atomic<bool>* stop, records::ImageDigest* programmed) {
    // 16 KB of image: kept off the worker's stack.
    if (programmed) *programmed = {};
    auto transfer = std::make_unique<Transfer>(hDevice, hData, window, clock, stop, programmed);
    return transfer->Run(dumpFilePath);
}

}  // namespace quillet
