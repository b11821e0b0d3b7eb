// What the worker tells the production log about each update try.
#pragma once

#include "platform/records/digest.h"
#include "platform/records/outcome.h"

#include <cstdint>
#include <string>

namespace quillet {

struct UpdateRecord {
    std::string devicePath;  // the command collection's path; empty without a touchpad
    uint16_t vendorId = 0, productId = 0;
    std::string imagePath;
    // Of the image bytes the try read and sent, whatever the file holds by
    // now; empty when it never read the file.
    records::ImageDigest imageDigest;
    bool passed = false;
    bool stopped = false;      // the program was closing
    records::Outcome outcome;  // how the try ended: code, step, detail
    int64_t durationMs = 0;
};

// Called on the worker thread once per try, before the result is posted to
// the window.
class UpdateRecorder {
public:
    virtual ~UpdateRecorder() = default;
    virtual void RecordUpdate(const UpdateRecord& record) = 0;
};

}  // namespace quillet
