// One programming run of one slot, on that slot's worker thread.
#include "gang_programmer/engine/burn.h"

#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/image/image_file.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace gang {

using records::Outcome;
using records::ResultCode;

namespace {

// The steps an outcome names.
constexpr const char* kStepOpenDevice = "open device";
constexpr const char* kStepTimesLeft = "times-left check";
constexpr const char* kStepImage = "image";
constexpr const char* kStepErase = "erase";
constexpr const char* kStepEraseWait = "erase wait";
constexpr const char* kStepWritePasses = "write passes";
constexpr const char* kStepReadBackPasses = "read-back passes";
constexpr const char* kStepInfoBlock = "information block";
constexpr const char* kStepFinish = "finish";
constexpr const char* kStepSerialNumber = "serial number";

// What a failed status says, with what was being done in front; one that
// came without a reason still says what failed.
std::string Reason(const hid::Status& status, std::string_view doing) {
    if (status) return std::string(doing) + ": failed";
    return status.WithContext(doing).Message();
}

// The last of a step's passes, and where it failed: "write pass 5, block 2:
// ioctl HIDIOCSFEATURE: Broken pipe".
std::string PassReason(const char* pass, int number, const hid::Status& status) {
    const std::string doing = std::string(pass) + " " + std::to_string(number);
    return status ? doing + ": failed" : doing + ", " + status.Message();
}

// The image file a run would program, for an outcome's detail.
std::string NoImage(const std::string& path, const std::string& why) { return path + ": " + why; }

// A serial number as an outcome's detail names it.
std::string SerialText(int32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(serial));
    return text;
}

}  // namespace

BurnResult ResultOf(ResultCode code) {
    if (code == ResultCode::Passed) return BurnPassed;
    return code == ResultCode::Stopped ? BurnStopped : BurnFailed;
}

BurnSequence::BurnSequence(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                           const ProductionSettings& settings, SlotTable& table, SerialAllocator& serials,
                           WindowPort& port, ImageReader imageReader, station::RunGate* line)
    : hid_(std::move(hid)),
      clock_(std::move(clock)),
      settings_(settings),
      table_(table),
      serials_(serials),
      port_(port),
      imageReader_(std::move(imageReader)),
      line_(line) {}

bool BurnSequence::StopRequested(int slot) { return table_.StopRequested(slot); }

Outcome BurnSequence::BurnSlot(BurnContext& context) {
    const int slot = context.slot;
    port_.StepReached(slot, RunStep::OpenDevice);
    if (StopRequested(slot)) return Outcome::Stop(kStepOpenDevice);

    // Handles, buffers and the file are released by their owners on every
    // way out.
    hid::Status dataOpened, commandOpened;
    std::unique_ptr<hid::Device> data = hid_->Open(context.dataPath, &dataOpened);
    std::unique_ptr<hid::Device> command = hid_->Open(context.commandPath, &commandOpened);
    if (!data)
        return Outcome::Fail(ResultCode::DeviceOpenFailed, kStepOpenDevice, Reason(dataOpened, "data collection"));
    port_.StepReached(slot, RunStep::DeviceOpen);

    const size_t requestLength = data->Info().featureReportLength;
    std::vector<uint8_t> request = MakeFilledRequest(requestLength, EraseProgram);

    bool valid, zeroLeft;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        valid = table_.timesLeftValid[slot] != 0;
        zeroLeft = table_.timesLeft[slot] == 0;
    }
    if (valid && zeroLeft)
        return Outcome::Fail(ResultCode::NoTimesLeft, kStepTimesLeft, "times-left record: no programming cycle left");

    // The image is checked before the erase: a device is never erased when
    // there is nothing valid to write. It is read here once; the passes
    // write and compare these bytes, whatever happens to the file later.
    std::vector<uint8_t> image;
    long length = -1;
    std::string noImage = NoImage(settings_.firmwarePath, "the HEX file is its own image");
    if (!ImageIsHexFile(settings_.firmwarePath)) {
        ImageRead read = imageReader_(context.imagePath, kMaxImageLength);
        length = read.size;
        noImage = NoImage(context.imagePath, length < 0 ? "cannot be opened" : "empty");
        // A read that stopped short is no image: never program part of one.
        if (length > 0 && length <= kMaxImageLength && read.bytes.size() != static_cast<size_t>(length)) {
            noImage = NoImage(context.imagePath,
                              "read " + std::to_string(read.bytes.size()) + " of " + std::to_string(length) + " bytes");
            length = -1;
        }
        image = std::move(read.bytes);
    }
    if (length <= 0) return Outcome::Fail(ResultCode::ImageUnreadable, kStepImage, noImage);
    if (length > kMaxImageLength)
        return Outcome::Fail(ResultCode::ImageTooLarge, kStepImage,
                             NoImage(context.imagePath,
                                     std::to_string(length) + " bytes, more than " + std::to_string(kMaxImageLength)));
    // The log names these bytes: the file may change before the run ends.
    context.imageDigest = records::DigestImage(image.data(), image.size());

    // On a line, what the line says comes before the erase: a refused run
    // leaves the device as it was. The number is taken without the slot lock
    // (the line may wait a moment for a block).
    if (line_) {
        if (std::optional<Outcome> refusal = line_->CheckRun(context.imageDigest)) return *refusal;
        const station::SerialGrant grant = line_->TakeSerial();
        if (!grant.serial) return grant.refusal;
        context.serialNumber = *grant.serial;
        context.lineSerial = true;
    }

    if (StopRequested(slot)) return Outcome::Stop(kStepErase);

    if (!command)
        return Outcome::Fail(ResultCode::EraseFailed, kStepErase, Reason(commandOpened, "command collection"));
    if (requestLength == 0)
        return Outcome::Fail(ResultCode::EraseFailed, kStepErase, "data collection: no feature report");
    if (const hid::Status erased = SendRequest(*command, request); !erased)
        return Outcome::Fail(ResultCode::EraseFailed, kStepErase, Reason(erased, "erase request"));
    port_.StepReached(slot, RunStep::Erasing);

    if (StopRequested(slot)) return Outcome::Stop(kStepEraseWait);
    clock_->SleepFor(kEraseWait);
    if (StopRequested(slot)) return Outcome::Stop(kStepEraseWait);

    const long paddedLength = PaddedImageLength(length);
    if (StopRequested(slot)) return Outcome::Stop(kStepWritePasses);

    hid::Status sent = hid::Status::Failed(0, "not sent");
    int pass = 0;
    while (pass < kWritePasses && !sent) {
        ++pass;
        sent = SendImage(command.get(), image, context, *data, requestLength, paddedLength);
    }
    if (!sent) return Outcome::Fail(ResultCode::WriteFailed, kStepWritePasses, PassReason("write pass", pass, sent));
    if (StopRequested(slot)) return Outcome::Stop(kStepWritePasses);

    // A failed read-back pass is repeated without writing again.
    hid::Status verified = hid::Status::Failed(0, "not read back");
    pass = 0;
    while (pass < kReadBackPasses && !verified) {
        ++pass;
        verified = VerifyImage(*data, image, context, command.get(), requestLength, paddedLength);
    }
    if (!verified)
        return Outcome::Fail(ResultCode::ReadBackFailed, kStepReadBackPasses,
                             PassReason("read-back pass", pass, verified));
    if (StopRequested(slot)) return Outcome::Stop(kStepReadBackPasses);

    if (const hid::Status written = WriteInfoBlock(*command, context); !written)
        return Outcome::Fail(ResultCode::InfoBlockRejected, kStepInfoBlock, Reason(written, "information block"));

    request = MakeFilledRequest(requestLength, Finish);
    if (const hid::Status finished = SendRequest(*command, request); !finished)
        return Outcome::Fail(ResultCode::FinishRejected, kStepFinish, Reason(finished, "finish request"));
    return Outcome::Pass();
}

PassHooks BurnSequence::ProgressHooks(int slot, ImagePass pass) {
    PassHooks hooks;
    hooks.stopRequested = [this, slot] { return StopRequested(slot); };
    hooks.blockDone = [this, slot, pass](int, float percent) { port_.BlockDone(slot, pass, percent); };
    return hooks;
}

hid::Status BurnSequence::SendImage(hid::Device* command, std::span<const uint8_t> image, BurnContext& context,
                                    hid::Device& data, size_t requestLength, long paddedLength) {
    return ImageWritePass(command, data, image, requestLength, paddedLength,
                          ProgressHooks(context.slot, ImagePass::Write));
}

hid::Status BurnSequence::VerifyImage(hid::Device& data, std::span<const uint8_t> image, BurnContext& context,
                                      hid::Device* command, size_t requestLength, long paddedLength) {
    return ImageReadBackPass(command, data, image, requestLength, paddedLength,
                             ProgressHooks(context.slot, ImagePass::ReadBack), *clock_);
}

hid::Status BurnSequence::WriteInfoBlock(hid::Device& command, const BurnContext& context) {
    return UpdateInfoBlock(command, context.directionCode, context.serialNumber, *clock_);
}

FinishedRun BurnSequence::Run(BurnContext& context) {
    const int slot = context.slot;
    // On a line the numbers are the line's: the allocator neither hands one
    // out nor steps.
    const bool autoIncrease = settings_.autoIncrease && !line_;
    int32_t slotNumber = 0;
    context.serialNumber = 0;
    context.serialFresh = true;
    context.serialStored = true;
    context.lineSerial = false;
    if (!line_) {
        SerialAllocator::Taken taken;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            slotNumber = serials_.NextOf(slot);
            // With autoIncrease never a number a run of this session already took.
            taken = serials_.Pick(slot, table_.ispDeviceCount, autoIncrease);
            context.serialNumber = taken.serial;
            context.serialFresh = taken.fresh;
        }
        // The write-ahead's file I/O, outside the slot lock and before the
        // number goes near a device.
        if (taken.fresh) context.serialStored = serials_.StoreAhead(taken);
    }
    context.directionCode = SensorDirectionOrDefault(settings_.sensorDirection) + 1;
    context.imagePath = MakeImagePath(settings_.firmwarePath);
    context.imageDigest = {};

    const platform::Duration started = clock_->Now();
    Outcome outcome;
    if (!context.serialStored) {
        // A number used before the one after it is safely stored could be
        // handed out again after a crash: no run until the store works.
        serialStoreFailed_ = true;
        outcome = Outcome::Fail(ResultCode::SerialNotStored, kStepSerialNumber,
                                "the number after " + SerialText(context.serialNumber) + " could not be stored");
    } else if (!context.serialFresh) {
        // No serial number left that is neither reserved nor used: fail
        // rather than hand out a repeat.
        outcome = Outcome::Fail(ResultCode::NoSerialLeft, kStepSerialNumber,
                                "none from " + SerialText(slotNumber) + " on is neither reserved nor used");
    } else {
        outcome = BurnSlot(context);
    }
    // Pass or fail, the device may hold the number now.
    if (context.lineSerial) line_->SerialUsed(static_cast<uint16_t>(context.serialNumber));
    FinishedRun finished{std::move(outcome), clock_->Now() - started};
    if (!finished.outcome.Passed() && !finished.outcome.Stopped()) port_.RunFailed(slot, finished.outcome);
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        if (autoIncrease) serials_.Step(slot, table_.ispDeviceCount);
    }
    return finished;
}

}  // namespace gang
