// How a run ends: the burn sequence on its own (bound by the binder, no
// workers) against the simulated mouse's faults, each giving its result
// code, its step and a detail that names what every layer was doing and the
// OS's reason.
#include "engine_fixture.h"
#include "gang_programmer/engine/burn.h"
#include "gang_programmer/engine/discovery.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gang;
using enginetest::Bytes;
using enginetest::Pattern;
using enginetest::TempFirmware;
using records::Outcome;
using records::ResultCode;
using sim::FaultAction;
using sim::FaultContext;

// Keeps the outcomes a run tells the window at once.
class FailureEvents : public WindowPort {
public:
    void SlotBound(int, int) override {}
    void SlotUnbound(int) override {}
    void StepReached(int, RunStep) override {}
    void BlockDone(int, ImagePass, float) override {}
    // Only this call is recorded. The other overrides are empty, so a test sees just the failures
    // a run reports while it is still going.
    void RunFailed(int, const Outcome& outcome) override { failed.push_back(outcome); }
    void RunEnded(int, const Outcome&, int32_t, const RunCounters&) override {}
    void ButtonsChanged(bool, bool) override {}
    void NoDeviceAtStart() override {}
    void PostBurnDone(bool) override {}

    // In order of arrival. The fault table clears it before each case, so a size of 1 means
    // exactly one report from that run.
    std::vector<Outcome> failed;
};

// The operation is tested first, so the data bytes are looked at only for a Set. Callers that need
// one particular form of a request add their own test of the length or of a later byte.
bool IsCommand(const FaultContext& f, uint8_t request) {
    return f.op == sim::Exchange::Op::Set && f.data[0] == kCommandReportId && f.data[1] == request;
}
bool IsDataSet(const FaultContext& f) { return f.op == sim::Exchange::Op::Set && f.data[0] == kDataReportId; }
// Told by its length alone: a Get of any other length passes untouched.
bool IsBlockFetch(const FaultContext& f) { return f.op == sim::Exchange::Op::Get && f.len == kDataReportLength; }

// Members are built in the order declared, and later ones hold on to earlier ones: the bench takes
// the clock, the allocator its table, and the binder and the burn sequence share the settings, the
// slot table and the events. Keep that order when adding members.
struct BurnOutcomes : ::testing::Test {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench{clock, sim::NoLatency()};
    TempFirmware firmware;
    // Byte i is i * 7 + 3 cut to 8 bits, apart from byte 0. Byte 100 is therefore 703, which
    // leaves 0xBF, the value the read-back case expects as written at 0x0064.
    Bytes image = Pattern(5000);
    ProductionSettings settings;
    SlotTable table;
    SlotSerialTable serialTable{};
    // The allocator's store callback reads this at each call, so a case can make storing fail
    // after the fixture has been built.
    bool storeWorks = true;
    SerialAllocator serials{serialTable, [this](int32_t) { return storeWorks; }};
    FailureEvents events;
    SlotBinder binder{bench.Bus(), settings, table, events};
    BurnSequence burn{bench.Bus(), clock, settings, table, serials, events};

    // The settings name fw.hex, yet the bytes go to fw.bin beside it, and that is the path the
    // image failures report.
    void SetUp() override {
        settings.firmwarePath = firmware.HexPath();
        firmware.WriteImage(image);
        serials.Seed(1);
    }
    // The hook set by the stop test captures the fixture, so it must not stay on the shared clock.
    void TearDown() override { clock->SetSleepHook({}); }

    // Plugs one mouse, binds it to slot 1 and starts it as a start would.
    sim::PlugId PlugAndStart(int timesLeft) {
        const sim::PlugId id = bench.PlugMany(1, false, timesLeft)[0];
        // The count is also what the serial number search steps by, so a case that wants another
        // count must set it after this call.
        binder.SetIspDeviceCount(binder.EnumerateIspDevices());
        binder.BindArrivedDevices();
        std::lock_guard<SlotLock> lock(table.slotLock);
        // No worker runs here, so the running state and the busy mark are set by hand, under the
        // slot lock.
        table.slotRunState[0] = SlotRunning;
        table.workerBusy[0] = 1;
        return id;
    }
    Outcome RunSlot1() {
        BurnContext context;
        {
            // The paths are copied under the lock, and the inner scope releases it before the run
            // begins.
            std::lock_guard<SlotLock> lock(table.slotLock);
            context.dataPath = table.slotDataPath[0];
            context.commandPath = table.slotCommandPath[0];
        }
        context.slot = 0;
        return burn.Run(context).outcome;
    }
    // The predicate is copied into the fault, so it outlives this call. Reject surfaces in the
    // details as "Broken pipe", Unplug as "No such device".
    void Reject(sim::PlugId id, const std::function<bool(const FaultContext&)>& which,
                FaultAction action = FaultAction::Reject) {
        bench.Bus()->SetFault(id,
                              [which, action](const FaultContext& f) { return which(f) ? action : FaultAction::Pass; });
    }
};

TEST_F(BurnOutcomes, FaultTable) {
    const std::string imagePath = firmware.ImagePath();
    struct Case {
        const char* name;
        std::function<void(BurnOutcomes&, sim::PlugId)> setUp;
        ResultCode code;
        std::string step;
        std::string detail;  // exact; "@data" stands for the data collection's path
    };
    // The pass in a detail is the last one tried, not the one where the fault first struck: a
    // mouse pulled at the first data block is reported as pass 5 failing at its write request.
    const Case cases[] = {
        {"passes", [](BurnOutcomes&, sim::PlugId) {}, ResultCode::Passed, "", ""},
        {"pulled before the run", [](BurnOutcomes& f, sim::PlugId id) { f.bench.Unplug(id); },
         ResultCode::DeviceOpenFailed, "open device", "data collection: open @data: No such file or directory"},
        {"no cycle left", [](BurnOutcomes&, sim::PlugId) {}, ResultCode::NoTimesLeft, "times-left check",
         "times-left record: no programming cycle left"},
        {"image missing", [](BurnOutcomes& f, sim::PlugId) { f.firmware.RemoveImage(); }, ResultCode::ImageUnreadable,
         "image", imagePath + ": cannot be opened"},
        {"image empty", [](BurnOutcomes& f, sim::PlugId) { f.firmware.WriteImage({}); }, ResultCode::ImageUnreadable,
         "image", imagePath + ": empty"},
        {"image too big", [](BurnOutcomes& f, sim::PlugId) { f.firmware.WriteImage(Pattern(14337)); },
         ResultCode::ImageTooLarge, "image", imagePath + ": 14337 bytes, more than 14336"},
        {"erase refused",
         [](BurnOutcomes& f, sim::PlugId id) { f.Reject(id, [](auto& c) { return IsCommand(c, EraseProgram); }); },
         ResultCode::EraseFailed, "erase", "erase request: set feature: Broken pipe"},
        {"pulled at the erase",
         [](BurnOutcomes& f, sim::PlugId id) {
             // Same request as the case before, so code and step stay the same and only the
             // system's reason differs.
             f.Reject(
                 id, [](auto& c) { return IsCommand(c, EraseProgram); }, FaultAction::Unplug);
         },
         ResultCode::EraseFailed, "erase", "erase request: set feature: No such device"},
        {"Write request refused",
         [](BurnOutcomes& f, sim::PlugId id) {
             f.Reject(id, [](auto& c) { return IsCommand(c, Write) && c.len == kDataReportLength; });
         },
         ResultCode::WriteFailed, "write passes", "write pass 5, write request: set feature: Broken pipe"},
        {"second block refused",
         [](BurnOutcomes& f, sim::PlugId id) {
             // The counter is shared because the predicate gets copied. Only data blocks count,
             // and even counts are refused: pass 1 sees 1 and 2, pass 2 sees 3 and 4, so block 2
             // fails again in each pass up to pass 5, at count 10.
             auto blocks = std::make_shared<std::atomic<int>>(0);
             f.Reject(id, [blocks](auto& c) { return IsDataSet(c) && ++*blocks % 2 == 0; });
         },
         ResultCode::WriteFailed, "write passes", "write pass 5, block 2: set feature: Broken pipe"},
        {"pulled in the first pass",
         [](BurnOutcomes& f, sim::PlugId id) { f.Reject(id, IsDataSet, FaultAction::Unplug); }, ResultCode::WriteFailed,
         "write passes", "write pass 5, write request: set feature: No such device"},
        {"Read request refused",
         [](BurnOutcomes& f, sim::PlugId id) {
             f.Reject(id, [](auto& c) { return IsCommand(c, Read) && c.len == kDataReportLength; });
         },
         ResultCode::ReadBackFailed, "read-back passes", "read-back pass 10, read request: set feature: Broken pipe"},
        {"block fetch refused", [](BurnOutcomes& f, sim::PlugId id) { f.Reject(id, IsBlockFetch); },
         ResultCode::ReadBackFailed, "read-back passes", "read-back pass 10, block 1: get feature: Broken pipe"},
        {"read back other bytes",
         [](BurnOutcomes& f, sim::PlugId id) { f.bench.Isp(id)->SetFaults({.corruptEveryReadBlock = true}); },
         ResultCode::ReadBackFailed, "read-back passes",
         "read-back pass 10, block 1: differs at 0x0064: read 0xE5, written 0xBF"},
        {"information block refused",
         [](BurnOutcomes& f, sim::PlugId id) {
             f.Reject(id, [](auto& c) {
                 // Byte 2 narrows the match to the request that the detail names as direction and
                 // serial number.
                 return IsCommand(c, WriteData) && c.len == kCommandReportLength && c.data[2] == 1;
             });
         },
         ResultCode::InfoBlockRejected, "information block",
         "information block: direction and serial number: set feature: Broken pipe"},
        {"finish refused",
         [](BurnOutcomes& f, sim::PlugId id) { f.Reject(id, [](auto& c) { return IsCommand(c, Finish); }); },
         ResultCode::FinishRejected, "finish", "finish request: set feature: Broken pipe"},
        {"next number not stored",
         [](BurnOutcomes& f, sim::PlugId) {
             f.serials.Seed(0x100);  // not handed out before
             f.storeWorks = false;
         },
         ResultCode::SerialNotStored, "serial number", "the number after 0x0100 could not be stored"},
        {"no number left",
         [](BurnOutcomes& f, sim::PlugId) {
             f.serials.Seed(0x11234);        // reserved in its low 16 bits
             // Replaces the count PlugAndStart has just set. With a step of 0 the search cannot
             // leave 0x11234.
             f.binder.SetIspDeviceCount(0);  // and nothing to step by
         },
         ResultCode::NoSerialLeft, "serial number", "none from 0x11234 on is neither reserved nor used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases may have removed or replaced the image, broken the store or moved the
        // serial number, so each case starts from the same state.
        firmware.WriteImage(image);
        storeWorks = true;
        serials.Seed(1);
        events.failed.clear();
        // The case without cycles has an empty setUp, because its cycle count must be given when
        // the mouse is plugged.
        const sim::PlugId id = PlugAndStart(c.code == ResultCode::NoTimesLeft ? 0 : 8);
        // Asked before setUp, which may pull the mouse.
        const std::string dataPath = bench.Bus()->PathOf(id, sim::IspMouse::kDataCollection);
        c.setUp(*this, id);

        const Outcome outcome = RunSlot1();
        std::string detail = c.detail;
        if (const size_t at = detail.find("@data"); at != std::string::npos) detail.replace(at, 5, dataPath);
        EXPECT_EQ(outcome.code, c.code) << records::ResultCodeName(outcome.code);
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.detail, detail);
        // A failure is told to the window at once, as it is returned.
        if (c.code == ResultCode::Passed) {
            EXPECT_TRUE(events.failed.empty());
        } else {
            // An assertion, since the next lines read the first element.
            ASSERT_EQ(events.failed.size(), 1u);
            EXPECT_EQ(events.failed[0].code, c.code);
            EXPECT_EQ(events.failed[0].detail, detail);
        }
        // Frees slot 1 for the next case: the bus is listed again after the unplugging, so that
        // the binder finds the mouse gone.
        bench.Unplug(id);
        binder.EnumerateIspDevices();
        binder.UnbindRemovedDevices();
        std::lock_guard<SlotLock> lock(table.slotLock);
        table.workerBusy[0] = 0;
    }
}

// A stop request ends the run as stopped, naming the step it was seen in,
// and is no failure to tell.
TEST_F(BurnOutcomes, StopNamesTheStepItWasSeenIn) {
    PlugAndStart(8);
    // The hook sees each sleep's length, and the 2000 ms one is the erase wait. The stop thus
    // arrives inside that step without real time or a second thread.
    clock->SetSleepHook([this](platform::Duration d) {
        if (d == platform::Ms(2000)) table.RequestStop(0);
    });
    const Outcome outcome = RunSlot1();
    EXPECT_EQ(outcome.code, ResultCode::Stopped);
    EXPECT_EQ(outcome.step, "erase wait");
    EXPECT_EQ(outcome.detail, "");
    EXPECT_TRUE(events.failed.empty());
}

}  // namespace
