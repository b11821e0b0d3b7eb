/*
 * Answers feature reports by drawing one move per call from the script and applying it in front of
 * the reference model. The move decides whether the reference sees the report and what the caller
 * is told. Script position and counters carry over between calls, so the order of reports decides
 * which bytes each one consumes.
 */
#include "sim/fuzzing/fuzzing_device.h"

#include <algorithm>
#include <cstring>

namespace sim {

// The script is kept as a span, not copied, so its bytes must outlive this device.
FuzzingDevice::FuzzingDevice(std::shared_ptr<DeviceModel> reference, std::span<const uint8_t> script)
    : reference_(std::move(reference)), script_(script) {}

FuzzingDevice::Move FuzzingDevice::NextMove() {
    ++calls_;
    if (script_.empty()) return Move::Truthful;
    // Half of the byte values answer truthfully, so that runs get far.
    const uint8_t b = script_.Next();
    if (b < 0x80) return Move::Truthful;
    // Maps the upper half onto the five moves after Truthful: 0x80 gives Refuse, 0x84 gives
    // Vanish, 0x85 wraps to Refuse.
    return static_cast<Move>(1 + (b - 0x80) % (static_cast<int>(Move::Count) - 1));
}

void FuzzingDevice::Vanish() {
    vanished_ = true;
    // Deferred because this runs inside a report call; the lambda copies bus and id, so it needs
    // nothing from this object later.
    if (SimBus* bus = this->Bus()) bus->Defer([bus, id = Plug()] { bus->Unplug(id); });
}

bool FuzzingDevice::OnSetFeature(int collection, const uint8_t* data, size_t len) {
    const Move move = NextMove();
    if (move != Move::Truthful) ++deviations_;
    switch (move) {
    case Move::Truthful:
        return reference_->OnSetFeature(collection, data, len);
    case Move::SayFailed:
        reference_->OnSetFeature(collection, data, len);
        return false;
    case Move::WrongBytes:
    case Move::ShortAnswer:
        return true;  // taken, and lost
    case Move::Vanish:
        Vanish();
        return false;
    case Move::Refuse:
    case Move::Count:
        break;
    }
    return false;
}

bool FuzzingDevice::OnGetFeature(int collection, uint8_t* data, size_t len) {
    const Move move = NextMove();
    if (move == Move::Vanish) {
        ++deviations_;
        Vanish();
        return false;
    }
    if (move == Move::Refuse) {
        ++deviations_;
        return false;
    }
    // What the real device would answer, from the buffer as the caller preset it.
    expected_.assign(data, data + len);
    // The reference fills a copy, so SayFailed leaves the caller's buffer untouched.
    const bool answers = reference_->OnGetFeature(collection, expected_.data(), len);
    bool ok = answers;
    switch (move) {
    case Move::Truthful:
        if (answers) std::memcpy(data, expected_.data(), len);
        break;
    case Move::SayFailed:
        ok = false;
        break;
    case Move::WrongBytes: {
        // Answered, whatever the reference said: a run of script bytes at a
        // script-chosen place.
        std::memcpy(data, expected_.data(), len);
        const size_t at = ((size_t{script_.Next()} << 8) | script_.Next()) % len;
        // Clips the run at the buffer's end: with len 8 and at 6, at most 2 bytes change.
        const size_t n = std::min<size_t>(1 + script_.Next() % 16, len - at);
        for (size_t i = 0; i < n; ++i) data[at + i] = script_.Next();
        ok = true;
        break;
    }
    case Move::ShortAnswer: {
        const size_t n = ((size_t{script_.Next()} << 8) | script_.Next()) % len;
        std::memcpy(data, expected_.data(), n);
        ok = true;
        break;
    }
    case Move::Refuse:
    case Move::Vanish:
    case Move::Count:
        break;
    }
    if (move != Move::Truthful) ++deviations_;
    // Replaced bytes that happen to equal the reference's count as a deviation but not as a false
    // answer.
    if (ok && (!answers || !std::equal(data, data + len, expected_.begin()))) ++falseAnswers_;
    return ok;
}

}  // namespace sim
