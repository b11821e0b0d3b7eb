// The burn sequence: one programming run of one slot's device, on that
// slot's worker thread.
//
// Owns: the run's two device handles, the image bytes it read, its waits
// (through the clock), the serial number it takes for the run: from the
// allocator (stepped after the run), or on a production line from the line
// (RunGate), which also decides before the erase whether the run may go on.
// May not: look at another slot, start, settle, count or record runs, or show
// anything except through WindowPort's run events. From the slot table it
// reads only its own slot's stop request and times-left record, and the ISP
// device count the numbers step by.
#pragma once

#include "gang_programmer/engine/protocol.h"
#include "gang_programmer/engine/serial_allocator.h"
#include "gang_programmer/engine/slot_table.h"
#include "gang_programmer/engine/window_port.h"
#include "gang_programmer/image/image_file.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "platform/records/digest.h"
#include "platform/records/outcome.h"
#include "station/run_gate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace gang {

// The older result number a run's record carries beside its outcome.
enum BurnResult : int {
    BurnPassed = 0,   // the finish request was accepted
    BurnStopped = 1,  // the operator's stop request was seen between steps
    BurnFailed = 2,   // a step failed
};
BurnResult ResultOf(records::ResultCode code);

// What one run works on; each worker keeps one and refills it for every run.
struct BurnContext {
    std::string dataPath;
    std::string commandPath;
    int8_t slot = -1;
    std::string imagePath;
    records::ImageDigest imageDigest;  // of the image this run read; empty until then
    int32_t serialNumber = 0;
    int32_t directionCode = 1;
    bool serialFresh = true;   // false: no serial number could be handed out
    bool serialStored = true;  // false: the number after it could not be stored first
    bool lineSerial = false;   // serialNumber came from the line: handed back as used after the run
};

// A run that ended, and how long it took from its first step.
struct FinishedRun {
    records::Outcome outcome;
    platform::Duration took{};
};

class BurnSequence {
public:
    // `settings`, `table`, `serials` and `line` outlive the sequence. Workers
    // read firmwarePath, autoIncrease and sensorDirection at every run.
    // `line` null: no production line, the numbers come from `serials`.
    BurnSequence(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                 const ProductionSettings& settings, SlotTable& table, SerialAllocator& serials, WindowPort& port,
                 ImageReader imageReader = ReadImageFile, station::RunGate* line = nullptr);

    // One run of the slot whose paths `context` holds. Off a line: takes the
    // slot's serial number (stored ahead with automatic increase, outside the
    // slot lock), runs BurnSlot unless no number may be used, and steps the
    // number with automatic increase. On a line BurnSlot takes the number
    // from the line, and the line hears when the run is done with it. A
    // failure is told at once.
    FinishedRun Run(BurnContext& context);

    // The sequence itself: open, times-left check, image, on a line the
    // line's checks and number, erase, write passes, read-back passes,
    // information block, finish; stop checks between the steps. Ends in an
    // outcome: the result code, the step, and the reason with what each
    // layer was doing ("erase request: ioctl HIDIOCSFEATURE: Broken pipe",
    // "write pass 5, block 2: ...").
    records::Outcome BurnSlot(BurnContext& context);
    // One write pass, one read-back pass: ok when it went through or a stop
    // was seen, else where it failed ("block 2: ...").
    hid::Status SendImage(hid::Device* command, std::span<const uint8_t> image, BurnContext& context, hid::Device& data,
                          size_t requestLength, long paddedLength);
    hid::Status VerifyImage(hid::Device& data, std::span<const uint8_t> image, BurnContext& context,
                            hid::Device* command, size_t requestLength, long paddedLength);
    hid::Status WriteInfoBlock(hid::Device& command, const BurnContext& context);

    // True once after runs that did not start because the next serial
    // number could not be stored: the window then tells the operator where.
    bool TakeSerialStoreFailure() { return serialStoreFailed_.exchange(false); }

private:
    bool StopRequested(int slot);
    // Shows each block of a pass, and stops the pass at the operator's stop
    // request.
    PassHooks ProgressHooks(int slot, ImagePass pass);

    std::shared_ptr<hid::Backend> hid_;
    std::shared_ptr<platform::Clock> clock_;
    const ProductionSettings& settings_;
    SlotTable& table_;
    SerialAllocator& serials_;  // under the slot lock
    WindowPort& port_;
    ImageReader imageReader_;
    station::RunGate* line_;  // null: no production line
    std::atomic<bool> serialStoreFailed_{false};
};

}  // namespace gang
