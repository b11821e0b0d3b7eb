// One programming run of one slot, on that slot's worker thread.
#include "gang_programmer/engine/burn.h"

#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/image/image_file.h"

#include <memory>
#include <mutex>

namespace gang {

BurnResult ResultOf(RunCode code) {
    if (code == RunCode::Passed) return BurnPassed;
    return code == RunCode::Stopped ? BurnStopped : BurnFailed;
}

BurnSequence::BurnSequence(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                           const ProductionSettings& settings, SlotTable& table, SerialAllocator& serials,
                           WindowPort& port, ImageReader imageReader)
    : hid_(std::move(hid)),
      clock_(std::move(clock)),
      settings_(settings),
      table_(table),
      serials_(serials),
      port_(port),
      imageReader_(std::move(imageReader)) {}

bool BurnSequence::StopRequested(int slot) { return table_.StopRequested(slot); }

RunCode BurnSequence::BurnSlot(BurnContext& context) {
    const int slot = context.slot;
    port_.runStep(slot, RunStep::OpenDevice);
    if (StopRequested(slot)) return RunCode::Stopped;

    // Handles, buffers and the file are released by their owners on every
    // way out.
    std::unique_ptr<hid::Device> data = hid_->open(context.dataPath);
    std::unique_ptr<hid::Device> command = hid_->open(context.commandPath);
    if (!data) return RunCode::OpenDeviceFailed;
    port_.runStep(slot, RunStep::DeviceOpen);

    const size_t requestLength = data->info().featureReportLength;
    std::vector<uint8_t> request = MakeFilledRequest(requestLength, EraseProgram);

    bool valid, zeroLeft;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        valid = table_.timesLeftValid[slot] != 0;
        zeroLeft = table_.timesLeft[slot] == 0;
    }
    if (valid && zeroLeft) return RunCode::NoCyclesLeft;

    // The image is checked before the erase: a device is never erased when
    // there is nothing valid to write. It is read here once; the passes
    // write and compare these bytes, whatever happens to the file later.
    std::vector<uint8_t> image;
    long length = -1;
    if (!ImageIsHexFile(settings_.firmwarePath)) {
        ImageRead read = imageReader_(context.imagePath, MaxImageLength);
        length = read.size;
        // A read that stopped short is no image: never program part of one.
        if (length > 0 && length <= MaxImageLength && read.bytes.size() != static_cast<size_t>(length)) length = -1;
        image = std::move(read.bytes);
    }
    if (length <= 0) return RunCode::ImageUnreadable;
    if (length > MaxImageLength) return RunCode::ImageTooBig;
    // The log names these bytes: the file may change before the run ends.
    context.imageDigest = records::DigestImage(image.data(), image.size());

    if (StopRequested(slot)) return RunCode::Stopped;

    if (!command || requestLength == 0 || !SendRequest(*command, request)) return RunCode::EraseFailed;
    port_.runStep(slot, RunStep::Erasing);

    if (StopRequested(slot)) return RunCode::Stopped;
    clock_->sleepFor(EraseWait);
    if (StopRequested(slot)) return RunCode::Stopped;

    const long paddedLength = PaddedImageLength(length);
    if (StopRequested(slot)) return RunCode::Stopped;

    bool sent = false;
    for (int pass = 0; pass < WritePasses && !sent; ++pass)
        sent = SendImage(command.get(), image, context, *data, requestLength, paddedLength);
    if (!sent) return RunCode::WriteFailed;
    if (StopRequested(slot)) return RunCode::Stopped;

    // A failed read-back pass is repeated without writing again.
    bool verified = false;
    for (int pass = 0; pass < ReadBackPasses && !verified; ++pass)
        verified = VerifyImage(*data, image, context, command.get(), requestLength, paddedLength);
    if (!verified) return RunCode::ReadBackFailed;
    if (StopRequested(slot)) return RunCode::Stopped;

    if (!WriteInfoBlock(*command, context)) return RunCode::InfoBlockRejected;

    request = MakeFilledRequest(requestLength, Finish);
    if (!SendRequest(*command, request)) return RunCode::FinishRejected;
    return RunCode::Passed;
}

PassHooks BurnSequence::ProgressHooks(int slot, ImagePass pass) {
    PassHooks hooks;
    hooks.stopRequested = [this, slot] { return StopRequested(slot); };
    hooks.blockDone = [this, slot, pass](int, float percent) { port_.blockDone(slot, pass, percent); };
    return hooks;
}

bool BurnSequence::SendImage(hid::Device* command, std::span<const uint8_t> image, BurnContext& context,
                             hid::Device& data, size_t requestLength, long paddedLength) {
    return ImageWritePass(command, data, image, requestLength, paddedLength,
                          ProgressHooks(context.slot, ImagePass::Write));
}

bool BurnSequence::VerifyImage(hid::Device& data, std::span<const uint8_t> image, BurnContext& context,
                               hid::Device* command, size_t requestLength, long paddedLength) {
    return ImageReadBackPass(command, data, image, requestLength, paddedLength,
                             ProgressHooks(context.slot, ImagePass::ReadBack), *clock_);
}

bool BurnSequence::WriteInfoBlock(hid::Device& command, const BurnContext& context) {
    return UpdateInfoBlock(command, context.directionCode, context.serialNumber, *clock_);
}

FinishedRun BurnSequence::Run(BurnContext& context) {
    const int slot = context.slot;
    const bool autoIncrease = settings_.autoIncrease;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        // With autoIncrease never a number a run of this session already took.
        const SerialAllocator::Taken taken = serials_.Take(slot, table_.ispDeviceCount, autoIncrease);
        context.serialNumber = taken.serial;
        context.serialFresh = taken.fresh;
        context.serialStored = taken.stored;
    }
    context.directionCode = SensorDirectionOrDefault(settings_.sensorDirection) + 1;
    context.imagePath = MakeImagePath(settings_.firmwarePath);
    context.imageDigest = {};

    const platform::Duration started = clock_->now();
    RunCode code;
    if (!context.serialStored) {
        // A number used before the one after it is safely stored could be
        // handed out again after a crash: no run until the store works.
        serialStoreFailed_ = true;
        code = RunCode::SerialNotStored;
    } else if (!context.serialFresh) {
        // No serial number left that is neither reserved nor used: fail
        // rather than hand out a repeat.
        code = RunCode::NoSerialLeft;
    } else {
        code = BurnSlot(context);
    }
    const FinishedRun finished{code, clock_->now() - started};
    if (IsFailure(code)) port_.runFailed(slot, code);
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        if (autoIncrease) serials_.Step(slot, table_.ispDeviceCount);
    }
    return finished;
}

}  // namespace gang
