// What the slot engine tells the production log about each finished run.
#pragma once

#include "platform/records/digest.h"
#include "platform/records/outcome.h"

#include <cstdint>
#include <string>

namespace gang {

struct SlotRunRecord {
    int slot = 0;            // 0..15
    std::string devicePath;  // the data collection's path
    uint16_t vendorId = 0, productId = 0;
    std::string imagePath;
    // Of the image bytes this run read and programmed, whatever the file holds
    // by now; empty when the run ended before it read an image.
    records::ImageDigest imageDigest;
    int timesLeft = -1;          // read at binding; -1 when it was not read
    bool serialWritten = false;  // the information block went out (a pass)
    int32_t serial = 0;
    int result = 0;            // BurnResult
    std::string resultText;    // English, whatever the window's language
    records::Outcome outcome;  // how the run ended: code, step, detail
    int64_t durationMs = 0;
};

// Called once per finished run on the slot's worker thread, before the
// result is shown or counted, so the record is on disk first. Must not call
// back into the engine.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    virtual void RecordRun(const SlotRunRecord& record) = 0;
};

}  // namespace gang
