// A device whose every answer is chosen by a script of bytes (a fuzzer's
// input), for the host side of both protocols.
//
// It stands in front of a reference model of the real device (IspMouse,
// TouchpadModel): every report also goes to the reference, which says what
// a real device would have answered and holds what a real device would now
// hold. The script may make the answer wrong in bytes or length, refuse a
// report, claim to take a report it drops, or unplug the device. The model
// tells afterwards whether any answer differed from the reference's.
#pragma once

#include "sim/bus/sim_bus.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sim {

// The script's bytes, read in order; once they run out every call is
// answered as the reference answers it.
class FuzzScript {
public:
    explicit FuzzScript(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    uint8_t Next() { return empty() ? 0 : bytes_[at_++]; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

class FuzzingDevice : public DeviceModel {
public:
    // What one call does, from its script byte.
    enum class Move : uint8_t {
        Truthful,     // the reference's answer, unchanged
        Refuse,       // the call fails; the reference does not see it
        SayFailed,    // the reference handles it, but the call reports failure
        WrongBytes,   // get: some of the reference's bytes replaced; set: taken but dropped
        ShortAnswer,  // get: only the first bytes of the answer, the rest as the caller left it
        Vanish,       // the device is unplugged; this call and all after it fail
        Count,
    };

    FuzzingDevice(std::shared_ptr<DeviceModel> reference, std::span<const uint8_t> script);

    uint16_t VendorId() const override { return reference_->VendorId(); }
    uint16_t ProductId() const override { return reference_->ProductId(); }
    std::vector<SimCollection> Collections() const override { return reference_->Collections(); }
    std::vector<uint8_t> ReportDescriptor() const override { return reference_->ReportDescriptor(); }
    bool OnSetFeature(int collection, const uint8_t* data, size_t len) override;
    bool OnGetFeature(int collection, uint8_t* data, size_t len) override;

    // A get answered with success whose bytes were not the reference's, or
    // that the reference would have refused.
    bool GaveFalseAnswer() const { return falseAnswers_ > 0; }
    // Any call that went otherwise than the reference's (including dropped
    // sets, refusals and the unplug).
    bool Deviated() const { return deviations_ > 0; }
    bool Vanished() const { return vanished_; }
    // Reports the model saw, sets and gets together.
    long Calls() const { return calls_; }

private:
    Move NextMove();
    void Vanish();

    std::shared_ptr<DeviceModel> reference_;
    FuzzScript script_;
    std::vector<uint8_t> expected_;
    long calls_ = 0;
    int falseAnswers_ = 0;
    int deviations_ = 0;
    bool vanished_ = false;
};

}  // namespace sim
