#include "sim/fuzzing/fuzzing_device.h"

#include <algorithm>
#include <cstring>

namespace sim {

FuzzingDevice::FuzzingDevice(std::shared_ptr<DeviceModel> reference, std::span<const uint8_t> script)
    : reference_(std::move(reference)), script_(script) {}

FuzzingDevice::Move FuzzingDevice::nextMove() {
    ++calls_;
    if (script_.empty()) return Move::Truthful;
    // Half of the byte values answer truthfully, so that runs get far.
    const uint8_t b = script_.next();
    if (b < 0x80) return Move::Truthful;
    return static_cast<Move>(1 + (b - 0x80) % (static_cast<int>(Move::Count) - 1));
}

void FuzzingDevice::vanish() {
    vanished_ = true;
    if (SimBus* bus = this->bus()) bus->defer([bus, id = plugId()] { bus->unplug(id); });
}

bool FuzzingDevice::onSetFeature(int collection, const uint8_t* data, size_t len) {
    const Move move = nextMove();
    if (move != Move::Truthful) ++deviations_;
    switch (move) {
    case Move::Truthful:
        return reference_->onSetFeature(collection, data, len);
    case Move::SayFailed:
        reference_->onSetFeature(collection, data, len);
        return false;
    case Move::WrongBytes:
    case Move::ShortAnswer:
        return true;  // taken, and lost
    case Move::Vanish:
        vanish();
        return false;
    case Move::Refuse:
    case Move::Count:
        break;
    }
    return false;
}

bool FuzzingDevice::onGetFeature(int collection, uint8_t* data, size_t len) {
    const Move move = nextMove();
    if (move == Move::Vanish) {
        ++deviations_;
        vanish();
        return false;
    }
    if (move == Move::Refuse) {
        ++deviations_;
        return false;
    }
    // What the real device would answer, from the buffer as the caller preset it.
    expected_.assign(data, data + len);
    const bool answers = reference_->onGetFeature(collection, expected_.data(), len);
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
        const size_t at = ((size_t{script_.next()} << 8) | script_.next()) % len;
        const size_t n = std::min<size_t>(1 + script_.next() % 16, len - at);
        for (size_t i = 0; i < n; ++i) data[at + i] = script_.next();
        ok = true;
        break;
    }
    case Move::ShortAnswer: {
        const size_t n = ((size_t{script_.next()} << 8) | script_.next()) % len;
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
    if (ok && (!answers || !std::equal(data, data + len, expected_.begin()))) ++falseAnswers_;
    return ok;
}

}  // namespace sim
