// What a program on a production line asks before a run may erase a device,
// and tells when the run is done with its serial number. Both programs ask
// the same questions in the same order (the journal, the image, then a
// number), so a refusal always comes before the erase and always with its
// own result code. The station's link to the line answers them
// (station/link/station_link.h); the engines know only this.
#pragma once

#include "platform/records/digest.h"
#include "platform/records/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace station {

// A serial number for one run, or why there is none.
struct SerialGrant {
    std::optional<uint16_t> serial;
    // When no serial: LineUnreachable (nothing left in the block and no
    // block to be had, with since when and why) or JobSerialsUsedUp.
    records::Outcome refusal;
};

class RunGate {
public:
    virtual ~RunGate() = default;

    // After the run read its image, before the erase: nothing when the run
    // may go on; otherwise the outcome that stops it: JournalNotWritable
    // when the production log cannot be written (the run would go
    // unrecorded), WrongImage when the image is not the one the job pinned,
    // LineUnreachable when the job's image is not known and the line server
    // cannot tell it. Called from the runs' threads.
    virtual std::optional<records::Outcome> CheckRun(const records::ImageDigest& image) = 0;

    // A number for the run (the gang programmer), after CheckRun let it go
    // on. May wait a moment for a block on its way; never holds a lock of
    // the caller's.
    virtual SerialGrant TakeSerial() = 0;
    // The run is done with the number TakeSerial gave: the device may hold
    // it, whether the run passed or failed, so it never goes out again.
    virtual void SerialUsed(uint16_t serial) = 0;
};

// The gate of a station that cannot work on its line (its [Line] settings,
// token or ledger are wrong): every run stops before the erase, saying why,
// rather than program numbers the line never handed out.
class RefusingGate : public RunGate {
public:
    explicit RefusingGate(std::string why) : why_(std::move(why)) {}
    std::optional<records::Outcome> CheckRun(const records::ImageDigest&) override { return Refusal(); }
    SerialGrant TakeSerial() override { return {std::nullopt, Refusal()}; }
    void SerialUsed(uint16_t) override {}

private:
    records::Outcome Refusal() const {
        return records::Outcome::Fail(records::ResultCode::LineUnreachable, "line settings", why_);
    }
    std::string why_;
};

}  // namespace station
