// One programming run of one slot, on that slot's worker thread.
#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/engine/slot_engine.h"
#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/image/image_file.h"

#include "platform/text.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace gang {

bool SlotEngine::StopRequested(int slot) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return table_.slotRunState[slot] == SlotReady;
}

void SlotEngine::SetTopText(int slot, const std::string& text) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    table_.slotIndicators[slot].topText = text;
}

void SlotEngine::ShowText(int slot, const std::string& text) {
    SetTopText(slot, text);
    port_.repaintIndicatorTopLine(slot);
}

BurnResult SlotEngine::BurnSlot(BurnContext& context) {
    const int slot = context.slot;
    ShowText(slot, CatalogueText(RowOpenDevice));
    if (StopRequested(slot)) return BurnStopped;

    // Handles, buffers and the file are released by their owners on every
    // way out.
    std::unique_ptr<hid::Device> data = hid_->open(context.dataPath);
    std::unique_ptr<hid::Device> command = hid_->open(context.commandPath);
    if (!data) {
        ShowText(slot, CatalogueText(RowOpenDeviceFail));
        return BurnFailed;
    }
    ShowText(slot, CatalogueText(RowOpenIsOk));

    const size_t requestLength = data->info().featureReportLength;
    std::vector<uint8_t> request = MakeFilledRequest(requestLength, EraseProgram);

    bool valid, zeroLeft;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        valid = table_.timesLeftValid[slot] != 0;
        zeroLeft = table_.timesLeft[slot] == 0;
        if (valid && zeroLeft) {
            table_.slotIndicators[slot].topText = CatalogueText(RowLeftNum0);
            table_.slotIndicators[slot].bottomText.clear();
        }
    }
    if (valid && zeroLeft) {
        port_.repaintIndicator(slot);
        return BurnFailed;
    }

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
    if (length <= 0) {
        SetTopText(slot, CatalogueText(RowOpenFileFail));
        return BurnFailed;
    }
    if (length > MaxImageLength) {
        ShowText(slot, CatalogueText(RowFileTooBig));
        return BurnFailed;
    }
    // The log names these bytes: the file may change before the run ends.
    context.imageDigest = records::DigestImage(image.data(), image.size());

    if (StopRequested(slot)) return BurnStopped;

    if (!command || requestLength == 0 || !SendRequest(*command, request)) {
        ShowText(slot, CatalogueText(RowEraseFail));
        return BurnFailed;
    }
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        table_.slotIndicators[slot].topText = CatalogueText(RowErasing);
        table_.slotIndicators[slot].bottomText.clear();
    }
    port_.repaintIndicatorTopLine(slot);
    port_.repaintIndicator(slot);

    if (StopRequested(slot)) return BurnStopped;
    clock_->sleepFor(EraseWait);
    if (StopRequested(slot)) return BurnStopped;

    const long paddedLength = PaddedImageLength(length);
    if (StopRequested(slot)) return BurnStopped;

    bool sent = false;
    for (int pass = 0; pass < WritePasses && !sent; ++pass)
        sent = SendImage(command.get(), image, context, *data, requestLength, paddedLength);
    if (!sent) {
        ShowText(slot, CatalogueText(RowSendDataFail));
        return BurnFailed;
    }
    if (StopRequested(slot)) return BurnStopped;

    // A failed read-back pass is repeated without writing again.
    bool verified = false;
    for (int pass = 0; pass < ReadBackPasses && !verified; ++pass)
        verified = VerifyImage(*data, image, context, command.get(), requestLength, paddedLength);
    if (!verified) {
        ShowText(slot, CatalogueText(RowReadBackFail));
        return BurnFailed;
    }
    if (StopRequested(slot)) return BurnStopped;

    if (!WriteInfoBlock(*command, context)) {
        ShowText(slot, CatalogueText(RowBurnFail));
        return BurnFailed;
    }

    request = MakeFilledRequest(requestLength, Finish);
    if (!SendRequest(*command, request)) {
        ShowText(slot, CatalogueText(RowBurnFail));
        return BurnFailed;
    }
    return BurnPassed;
}

PassHooks SlotEngine::ProgressHooks(int slot, int row) {
    PassHooks hooks;
    hooks.stopRequested = [this, slot] { return StopRequested(slot); };
    hooks.blockDone = [this, slot, row](int, float percent) {
        ShowText(slot, CatalogueFormat(row, static_cast<double>(percent)));
    };
    return hooks;
}

bool SlotEngine::SendImage(hid::Device* command, std::span<const uint8_t> image, BurnContext& context,
                           hid::Device& data, size_t requestLength, long paddedLength) {
    return ImageWritePass(command, data, image, requestLength, paddedLength, ProgressHooks(context.slot, RowSendData));
}

bool SlotEngine::VerifyImage(hid::Device& data, std::span<const uint8_t> image, BurnContext& context,
                             hid::Device* command, size_t requestLength, long paddedLength) {
    return ImageReadBackPass(command, data, image, requestLength, paddedLength,
                             ProgressHooks(context.slot, RowReadData), *clock_);
}

bool SlotEngine::WriteInfoBlock(hid::Device& command, const BurnContext& context) {
    return UpdateInfoBlock(command, context.directionCode, context.serialNumber, *clock_);
}

void SlotEngine::RunSlotJob(BurnContext& context) {
    const int slot = context.slot;
    context.directionCode = SensorDirectionOrDefault(settings_.sensorDirection) + 1;
    context.imagePath = MakeImagePath(settings_.firmwarePath);
    context.imageDigest = {};

    const platform::Duration started = clock_->now();
    BurnResult result;
    if (!context.serialStored) {
        // A number used before the one after it is safely stored could be
        // handed out again after a crash: no run until the store works.
        SetTopText(slot, CatalogueText(RowSerialSaveFail));
        serialStoreFailed_ = true;
        result = BurnFailed;
    } else if (!context.serialFresh) {
        // No serial number left that is neither reserved nor used: fail
        // rather than hand out a repeat.
        SetTopText(slot, CatalogueText(RowBurnFail));
        result = BurnFailed;
    } else {
        result = BurnSlot(context);
    }
    if (recorder_) RecordRun(context, result, clock_->now() - started);

    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        SlotIndicator& ind = table_.slotIndicators[slot];
        switch (result) {
        case BurnPassed: {
            ++counters_.successCount;
            ind.topText = CatalogueText(RowSuccessful);
            char sn[32];
            std::snprintf(sn, sizeof sn, "SN:%xH", static_cast<unsigned>(context.serialNumber));
            ind.bottomText = sn;
            ind.state = IndicatorPassed;
            break;
        }
        case BurnStopped:
            ind.topText = CatalogueText(RowStop);
            ind.state = IndicatorBound;
            break;
        case BurnFailed:
            ++counters_.failCount;
            ind.state = IndicatorFailed;
            break;
        }
    }
    port_.repaintIndicator(slot);

    // The texts are handed over (queued) while the lock is still held: handed
    // over after it, two workers finishing together could land in the wrong
    // order and leave a stale count shown.
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        port_.setCounterTexts(std::to_string(counters_.successCount), std::to_string(counters_.failCount));
    }
}

void SlotEngine::RecordRun(const BurnContext& context, BurnResult result, platform::Duration took) {
    SlotRunRecord record;
    record.slot = context.slot;
    record.devicePath = context.dataPath;
    record.vendorId = IspVendorId;  // only ISP-mode devices are bound
    record.productId = IspProductId;
    record.imagePath = context.imagePath;
    record.imageDigest = context.imageDigest;
    {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        if (table_.timesLeftValid[context.slot]) record.timesLeft = table_.timesLeft[context.slot];
        record.resultText = CatalogueEnglishOf(table_.slotIndicators[context.slot].topText);
    }
    record.result = result;
    if (result == BurnPassed) record.resultText = CatalogueEnglish(RowSuccessful);
    if (result == BurnStopped) record.resultText = CatalogueEnglish(RowStop);
    record.serialWritten = result == BurnPassed;
    record.serial = context.serialNumber;
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    recorder_->RecordRun(record);
}

}  // namespace gang
