// Both programs' update runs against a device whose answers are the input.
//
// Byte 0 picks the program and the image; byte 1 Quillet's retries and
// report pause; the rest is the device's script (sim::FuzzingDevice): every
// get of either protocol is answered with script-chosen bytes, lengths or
// success, sets are taken, refused or dropped, and the device may vanish.
// One gang slot run (binding with its times-left read, then the slot's run)
// or one Quillet transfer runs on this thread in virtual time.
//
// Beyond "no crash, leak or undefined behaviour" it checks that
// - the run ends within a bounded number of reports and of virtual time;
// - a run whose every answer was the real device's passes;
// - a run that passes, when no answer was false, left the device holding the
//   image and finished (a dropped report must be caught by the read-back or
//   the checksums);
// - a failed gang run ends with one of the burn sequence's failures; a
//   Quillet transfer keeps its progress in 0..100.
#include "fuzz/scratch_folder.h"
#include "gang_programmer/engine/slot_engine.h"
#include "gang_programmer/image/hex_image.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/bus/sim_bus.h"
#include "sim/fuzzing/fuzzing_device.h"
#include "sim/mouse/isp_mouse.h"
#include "sim/touchpad/touchpad_model.h"
#include "touchpad_updater/page_program.h"
#include "touchpad_updater/quillet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// DEVICE_ANSWERS_VERBOSE=1 prints each run's outcome, for replaying an input.
void Report(const char* program, const std::string& outcome, const sim::FuzzingDevice& device) {
    static const bool kVerbose = std::getenv("DEVICE_ANSWERS_VERBOSE") != nullptr;
    if (kVerbose)
        std::fprintf(stderr, "%s: %s after %ld reports (deviated %d, false answer %d, vanished %d)\n", program,
                     outcome.c_str(), device.Calls(), device.Deviated(), device.GaveFalseAnswer(), device.Vanished());
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "device_answers_fuzzer: %s\n", what);
    __builtin_trap();
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    // Every 1024-byte page differs, so no two of Quillet's page checksums
    // agree: a stale checksum reply never passes for the next page's.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 10) * 29);
    b[0] = 0xC3;  // never 0x00: the write pass sends byte 0 as 0x00 first
    return b;
}

// Image lengths of the gang runs: one byte, one block, a part block, the
// whole area.
constexpr size_t kGangLengths[] = {1, 2048, 5000, gang::kImageAreaSize};
// Quillet's image files: a whole one and one that ends early (zeros after).
constexpr size_t kQuilletLengths[] = {quillet::kImageSize, 5000};

const fs::path& Folder() {
    static const fs::path kDir = [] {
        const fs::path d = fuzz::MakeScratchFolder("device_answers_fuzzer");
        auto write = [&d](const std::string& name, size_t n) {
            const auto bytes = Pattern(n);
            std::FILE* f = std::fopen((d / name).string().c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        };
        for (size_t i = 0; i < std::size(kGangLengths); ++i)
            write("gang" + std::to_string(i) + ".bin", kGangLengths[i]);
        for (size_t i = 0; i < std::size(kQuilletLengths); ++i)
            write("quillet" + std::to_string(i) + ".dump", kQuilletLengths[i]);
        // The serial-number store of the engine goes beside a program of ours.
        platform::SetExecutablePathForTesting((d / "RV31K508_MP_Tool").string());
        return d;
    }();
    return kDir;
}

// Stops a run that goes on too long in virtual time.
std::shared_ptr<platform::VirtualClock> BoundedClock() {
    auto clock = std::make_shared<platform::VirtualClock>();
    clock->SetSleepHook([c = clock.get()](platform::Duration) {
        if (c->Now() > platform::Ms(10 * 60 * 1000)) Fail("the run does not end in virtual time");
    });
    return clock;
}

// A device model that stops a run making too many reports.
class Bounded : public sim::FuzzingDevice {
public:
    Bounded(std::shared_ptr<sim::DeviceModel> reference, std::span<const uint8_t> script, long cap)
        : FuzzingDevice(std::move(reference), script), cap_(cap) {}
    // Sees every set as the host sent it, before the script acts on it.
    std::function<void(const uint8_t*, size_t)> watch;

    bool OnSetFeature(int c, const uint8_t* d, size_t n) override {
        Check();
        if (watch) watch(d, n);
        const bool wasTrue = !Deviated();
        const bool ok = FuzzingDevice::OnSetFeature(c, d, n);
        Trace("set", d, n, ok, wasTrue);
        return ok;
    }
    bool OnGetFeature(int c, uint8_t* d, size_t n) override {
        Check();
        const bool wasTrue = !Deviated();
        const bool ok = FuzzingDevice::OnGetFeature(c, d, n);
        Trace("get", d, n, ok, wasTrue);
        return ok;
    }

private:
    // One line per report; the first that went otherwise than the
    // reference's is marked.
    void Trace(const char* op, const uint8_t* d, size_t n, bool ok, bool wasTrue) const {
        static const bool kVerbose = std::getenv("DEVICE_ANSWERS_VERBOSE") != nullptr;
        if (!kVerbose) return;
        std::fprintf(stderr, "  %5ld %s", Calls(), op);
        for (size_t i = 0; i < n && i < 8; ++i) std::fprintf(stderr, " %02x", d[i]);
        std::fprintf(stderr, " -> %d%s\n", ok, wasTrue && Deviated() ? "  <- first deviation" : "");
    }
    void Check() const {
        if (Calls() >= cap_) Fail("the run does not end: too many reports");
    }
    long cap_;
};

// What the mouse's program area held where the image belongs when the host
// went on from the image to the information block (its first report there,
// whatever became of it): reports dropped after that cannot be seen by any
// host (only the last report of that step decides), and a data report of
// that step may then land in the program area.
class ImageAtInfoBlock {
public:
    ImageAtInfoBlock(std::shared_ptr<sim::IspMouse> mouse, size_t length) : mouse_(std::move(mouse)), length_(length) {}
    void See(const uint8_t* data, size_t len) {
        if (!taken_ && len >= 4 && data[0] == 0x05 && data[1] == 0x52 && data[2] == 0x80 && data[3] == 0xFF) {
            image_ = mouse_->Peek(0, length_);
            taken_ = true;
        }
    }
    std::vector<uint8_t> Image() const { return taken_ ? image_ : mouse_->Peek(0, length_); }

private:
    std::shared_ptr<sim::IspMouse> mouse_;
    size_t length_;
    bool taken_ = false;
    std::vector<uint8_t> image_;
};

struct NullPort : gang::WindowPort {
    void SlotBound(int, int) override {}
    void SlotUnbound(int) override {}
    void StepReached(int, gang::RunStep) override {}
    void BlockDone(int, gang::ImagePass, float) override {}
    void RunFailed(int, const records::Outcome&) override {}
    void RunEnded(int, const records::Outcome&, int32_t, const gang::RunCounters&) override {}
    void ButtonsChanged(bool, bool) override {}
    void NoDeviceAtStart() override {}
    void PostBurnDone(bool) override {}
};

void GangRun(uint8_t choice, std::span<const uint8_t> script) {
    const size_t which = choice % std::size(kGangLengths);
    const auto image = Pattern(kGangLengths[which]);
    auto clock = BoundedClock();
    auto bus = std::make_shared<sim::SimBus>(clock, sim::NoLatency());
    bus->SetRecording(false);  // nothing here reads it; it costs more than the run
    auto reference = std::make_shared<sim::IspMouse>();
    auto device = std::make_shared<Bounded>(reference, script, 1000);
    ImageAtInfoBlock atInfoBlock(reference, image.size());
    device->watch = [&atInfoBlock](const uint8_t* d, size_t n) { atInfoBlock.See(d, n); };
    bus->Plug(device);

    NullPort port;
    gang::ProductionSettings settings;
    settings.firmwarePath = (Folder() / ("gang" + std::to_string(which) + ".hex")).string();
    gang::SlotEngine engine(bus, clock, port, settings);
    engine.OnDeviceChange(gang::SlotEngine::DeviceChange::Arrival);

    gang::BurnContext context;
    {
        std::lock_guard<gang::SlotLock> lock(engine.Table().slotLock);
        context.dataPath = engine.Table().slotDataPath[0];
        context.commandPath = engine.Table().slotCommandPath[0];
        engine.Table().workerBusy[0] = 1;
        engine.Table().slotRunState[0] = gang::SlotRunning;
    }
    if (context.dataPath.empty()) return;  // not bound: nothing runs
    context.slot = 0;
    context.serialNumber = 0x1234;
    context.imagePath = gang::MakeImagePath(settings.firmwarePath);
    const records::Outcome outcome = engine.Burn().BurnSlot(context);

    const bool passed = outcome.Passed();
    Report("gang", records::DescribeOutcome(outcome), *device);
    if (!device->Deviated() && !passed) Fail("a run with the real device's answers did not pass");
    if (passed) {
        // Dropped reports of the image show in the read-back; a dropped
        // finish or information-block report cannot be seen by any host.
        if (!device->GaveFalseAnswer() && atInfoBlock.Image() != image)
            Fail("a run passed but the device does not hold the image");
        if (!device->Deviated() &&
            (reference->FinishCount() != 1 || reference->EraseCount() != 1 ||
             reference->Peek(sim::kInfoBlockAddress + 4, 4) != std::vector<uint8_t>{1, 0, 0x12, 0x34}))
            Fail("a run passed without its erase, information block or finish");
        return;
    }
    using records::ResultCode;
    static const ResultCode kFailures[] = {
        ResultCode::DeviceOpenFailed, ResultCode::NoTimesLeft,       ResultCode::ImageUnreadable,
        ResultCode::ImageTooLarge,    ResultCode::EraseFailed,       ResultCode::WriteFailed,
        ResultCode::ReadBackFailed,   ResultCode::InfoBlockRejected, ResultCode::FinishRejected};
    if (std::none_of(std::begin(kFailures), std::end(kFailures),
                     [&outcome](ResultCode f) { return outcome.code == f; }))
        Fail("a failed run does not end with one of the run's failures");
}

struct ProgressCheck : quillet::IspNotifyTarget {
    void PostIspNotify(unsigned wParam, intptr_t lParam) override {
        if (wParam != quillet::ISP_PROGRESS || lParam < 0 || lParam > 100) Fail("a progress message out of range");
    }
};

void QuilletRun(uint8_t choice, uint8_t settings, std::span<const uint8_t> script) {
    const size_t which = choice % std::size(kQuilletLengths);
    std::vector<uint8_t> image = Pattern(kQuilletLengths[which]);
    image.resize(quillet::kImageSize, 0);
    auto clock = BoundedClock();
    auto bus = std::make_shared<sim::SimBus>(clock, sim::NoLatency());
    bus->SetRecording(false);  // nothing here reads it; it costs more than the run
    auto reference = std::make_shared<sim::TouchpadModel>(0x1234, 0x5678);
    auto device = std::make_shared<Bounded>(reference, script, 10000);
    const sim::PlugId id = bus->Plug(device);

    quillet::Quillet updater;
    updater.context.retryCnt = 1 + settings % 3;
    updater.context.reportDelayMs = (settings >> 2) % 3;
    const auto command = bus->Open(bus->PathOf(id, sim::TouchpadModel::kCommand));
    const auto data = bus->Open(bus->PathOf(id, sim::TouchpadModel::kData));
    ProgressCheck window;
    const bool passed = quillet::BurnFirmware(updater, command.get(), data.get(),
                                              (Folder() / ("quillet" + std::to_string(which) + ".dump")).string(),
                                              &window, quillet::PauseClock{clock, {}})
                            .Passed();

    Report("quillet", passed ? "1" : "0", *device);
    if (!device->Deviated() && !passed) Fail("a transfer with the real device's answers did not pass");
    // A dropped data report shows in its page's checksum, unless the page
    // with it missing sums the same (a report of zeros before a tail of
    // zeros): the touchpad then keeps its old page while answering that the
    // page is right, which no host can see. A dropped end command cannot be
    // seen either.
    if (passed && !device->GaveFalseAnswer()) {
        using sim::TouchpadModel;
        const auto flash = reference->Flash();
        for (int p = 0; p < TouchpadModel::kPageCount; ++p) {
            const auto at = static_cast<std::ptrdiff_t>(p) * TouchpadModel::kPageSize;
            if (std::equal(image.begin() + at, image.begin() + at + TouchpadModel::kPageSize, flash.begin() + at))
                continue;
            if (reference->LastChecksumReply(p) != TouchpadModel::PageChecksum(image.data() + at))
                Fail("a transfer passed but the touchpad does not hold the image");
        }
    }
    if (!device->Deviated() && reference->EndCount() != 1) Fail("a transfer passed without its end command");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)Folder();
    if (size < 2) return 0;
    const std::span<const uint8_t> script(data + 2, size - 2);
    if (data[0] & 1)
        QuilletRun(static_cast<uint8_t>(data[0] >> 1), data[1], script);
    else
        GangRun(static_cast<uint8_t>(data[0] >> 1), script);
    return 0;
}
