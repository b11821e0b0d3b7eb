/*
 * Runs the slot engine against simulated mice and checks the reports on the bus, the indicator
 * texts, the counters, the serial numbers and the run records. A test plugs devices into the
 * bench, reports the change so that the engine binds them to slots, starts runs by Start All or a
 * double-click, and reads the results once the port has recorded a done message. Events in the
 * middle of a run come from hooks: the clock's sleep hook acts during the engine's waits, the
 * bus's fault hook sees a report and can reject it. A slot whose run passed or failed stays idle,
 * so a test that uses it again first unplugs the device, reports the removal and plugs in a new
 * one.
 */
#include "engine_fixture.h"
#include "gang_programmer/image/hex_image.h"
#include "platform/records/digest.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

using namespace gang;
using namespace enginetest;
using sim::Exchange;
using sim::FaultAction;
using sim::FaultContext;
using sim::IspMouse;
using Change = SlotEngine::DeviceChange;

namespace {
// The first six bytes hold the report id, the command and either the address and length or the
// first payload bytes, enough to tell the reports of a run apart. A shorter report is returned
// whole; without the minimum the copy would run past its end.
Bytes Head(const Exchange& e, size_t n = 6) {
    return Bytes(e.data.begin(), e.data.begin() + std::min(n, e.data.size()));
}
// Matches a request sent to the device with report id 5 and the given command byte. Gets never
// match, so a rule built on this rejects a request and leaves the reads alone. The length is not
// looked at: 0x57 and 0x52 serve both the image and the information block, and a caller that wants
// one of them has to test len too.
bool IsCommand(const FaultContext& f, uint8_t cmd) {
    return f.op == Exchange::Op::Set && f.data[0] == 5 && f.data[1] == cmd;
}
// Report id 6 carries the image blocks. The read-back uses the same id but is a Get, so it does
// not match.
bool IsDataSet(const FaultContext& f) { return f.op == Exchange::Op::Set && f.data[0] == 6; }
}  // namespace

// One slot end to end: binding, the exact reports, the texts in order, the
// result, counters, buttons and the done message.
TEST_F(EngineFixture, FullRunOfOneSlot) {
    const auto id = PlugAndBind(1)[0];
    EXPECT_EQ(engine->IspDeviceCount(), 1);
    auto ind = Indicator(0);
    EXPECT_EQ(ind.topText, "Device1 Arrival");
    EXPECT_EQ(ind.bottomText, "TimesLeft:8");
    EXPECT_EQ(ind.state, IndicatorBound);
    EXPECT_TRUE(port.IsEnabled(IdStartAll));
    // Binding has already put texts on the indicator. Both records are emptied here so that the
    // lists compared below begin with the run itself.
    port.Clear();
    bench.Bus()->ClearRecord(id);

    {
        // The lock is held from the start until both buttons are read, so a worker that needs it
        // cannot get on with the run in between.
        std::lock_guard<SlotLock> lock(engine->Table().slotLock);
        engine->StartAll();
        EXPECT_FALSE(port.IsEnabled(IdSettings));
        EXPECT_FALSE(port.IsEnabled(IdExit));
    }
    ASSERT_TRUE(port.WaitDone(1));

    const auto rec = bench.Bus()->Record(id);
    std::vector<Bytes> heads;
    heads.reserve(rec.size());
    for (auto& e : rec) heads.push_back(Head(e));
    // The 5000-byte image goes out as three blocks of 2048, 6144 bytes or 0x1800, with the length
    // sent low byte first as 00 18. The first pass sends block 0 with a zero in place of its first
    // byte 0xC3; the second Write request is followed by block 0 alone, now with the real byte.
    // The information block is 8 bytes at 0xFF80 and moves in two reports of 4 payload bytes, so
    // the second half begins at 0xFF84 with the direction code and ends with the serial number at
    // 0xFF86, high byte first.
    const std::vector<Bytes> expect{
        {5, 0x45, 0x45, 0x45, 0x45, 0x45},  // erase
        {5, 0x57, 0, 0, 0x00, 0x18},        // Write 6144
        {6, 0x77, 0x00, 0x0A, 0x11, 0x18},  // block 0, first byte 0x00
        {6, 0x77, Pattern(5000)[2048], Pattern(5000)[2049], Pattern(5000)[2050], Pattern(5000)[2051]},
        {6, 0x77, Pattern(5000)[4096], Pattern(5000)[4097], Pattern(5000)[4098], Pattern(5000)[4099]},
        {5, 0x57, 0, 0, 0x00, 0x18},        // Write again
        {6, 0x77, 0xC3, 0x0A, 0x11, 0x18},  // block 0 with its real first byte
        {5, 0x52, 0, 0, 0x00, 0x18},        // Read
        {6, 0x72, 0xC3, 0x0A, 0x11, 0x18},
        {6, 0x72, Pattern(5000)[2048], Pattern(5000)[2049], Pattern(5000)[2050], Pattern(5000)[2051]},
        {6, 0x72, Pattern(5000)[4096], Pattern(5000)[4097], Pattern(5000)[4098], Pattern(5000)[4099]},
        {5, 0x52, 0x80, 0xFF, 8, 0},  // information block
        {5, 0x72, 0x52, 0x56, 0x31, 0x4B},
        {5, 0x72, 0xFF, 0xFF, 0xFF, 0xFF},
        {5, 0x65, 0xFF, 0, 0, 0},
        {5, 0x57, 0x80, 0xFF, 8, 0},
        {5, 0x77, 0x52, 0x56, 0x31, 0x4B},
        {5, 0x77, 1, 0, 0x00, 0x01},        // direction 0 + 1, serial 1
        {5, 0x55, 0x55, 0x55, 0x55, 0x55},  // finish
    };
    ASSERT_EQ(heads.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(heads[i], expect[i]) << "report " << i;
    // Handles and lengths: erase, requests and finish in 2050 bytes on the
    // command collection; information block in 6 bytes there; blocks on data.
    EXPECT_EQ(rec[0].collection, IspMouse::kCommandCollection);
    EXPECT_EQ(rec[0].data.size(), 2050u);
    EXPECT_EQ(rec[2].collection, IspMouse::kDataCollection);
    EXPECT_EQ(rec[11].data.size(), 6u);
    EXPECT_EQ(rec[11].collection, IspMouse::kCommandCollection);
    EXPECT_EQ(rec.back().data.size(), 2050u);
    EXPECT_EQ(bench.Isp(id)->Peek(0, 5000), image);
    EXPECT_EQ(bench.Isp(id)->TimesLeft(), 7);

    // Three blocks make steps of a third. The second sending of block 0 adds no percentage, and
    // the result is not in this list but in the indicator read next.
    EXPECT_EQ(port.TopLineTexts(0),
              (std::vector<std::string>{"Open device...", "Open is Ok", "Erasing...", "Send data--33.33%",
                                        "Send data--66.67%", "Send data--100.00%", "Read data--33.33%",
                                        "Read data--66.67%", "Read data--100.00%"}));
    ind = Indicator(0);
    EXPECT_EQ(ind.topText, "Successful");
    EXPECT_EQ(ind.bottomText, "SN:1H");
    EXPECT_EQ(ind.state, IndicatorPassed);
    EXPECT_EQ(port.Counters(), std::make_pair(std::string("1"), std::string("0")));
    EXPECT_EQ(RunState(0), SlotIdle);
    // Number 1 was used and one device is present, so the slot steps on by 1.
    EXPECT_EQ(engine->SerialOfSlot(0), 2);
    // False says that no slot is ready to start. The port only records the message; the buttons
    // come back when the test passes it to OnBurnDone, and Start All stays disabled because of the
    // false.
    EXPECT_EQ(port.Done(), std::vector<bool>{false});
    engine->OnBurnDone(false);
    EXPECT_TRUE(port.IsEnabled(IdSettings));
    EXPECT_TRUE(port.IsEnabled(IdExit));
    EXPECT_TRUE(port.IsEnabled(IdRefresh));
    EXPECT_FALSE(port.IsEnabled(IdStartAll));
    // Waits: 2000 after the erase, 100 after the read-back, 200 + 100 in the
    // information block, 10 before settling.
    EXPECT_EQ(clock->TotalSlept(), platform::Ms(2410));
}

TEST_F(EngineFixture, SixteenSlotsAtOnceFromApplicationMode) {
    const auto apps = bench.PlugMany(16, true);
    engine->OnDeviceChange(Change::Arrival);  // sends enter-ISP to all sixteen
    engine->OnDeviceChange(Change::Arrival);  // their ISP-mode arrival
    EXPECT_EQ(engine->IspDeviceCount(), 16);
    RunAll();
    std::set<int> serials;
    for (int i = 0; i < kSlotCount; ++i) {
        const auto ind = Indicator(i);
        EXPECT_EQ(ind.topText, "Successful") << i;
        EXPECT_EQ(ind.state, IndicatorPassed);
        // Slots take the devices in listing order: slot i has base + i.
        char sn[16];
        // The number is shown in lower-case hex without padding: slot 10 shows SN:aH and slot 16
        // shows SN:10H.
        std::snprintf(sn, sizeof sn, "SN:%xH", i + 1);
        EXPECT_EQ(ind.bottomText, sn);
        // The number is stored high byte first. Collecting it from the chips, not from the window,
        // lets the set size below prove that sixteen different numbers were written.
        const auto info = bench.Isp(apps[i])->Peek(0xFF86, 2);
        serials.insert(info[0] << 8 | info[1]);
        EXPECT_EQ(bench.Isp(apps[i])->Peek(0, 5000), image);
        // Each slot steps by the number of devices, here 16: slot 1 goes from 1 to 17 and slot 16
        // from 16 to 32, so the next round cannot meet the numbers of this one.
        EXPECT_EQ(engine->SerialOfSlot(i), i + 1 + 16);
    }
    EXPECT_EQ(serials.size(), 16u);
    EXPECT_EQ(engine->Counters().successCount, 16);
    EXPECT_EQ(port.Done(), std::vector<bool>{false});
}

TEST_F(EngineFixture, StartAllStartsOnlyBoundReadySlots) {
    PlugAndBind(3);
    RunSlot(1);  // slot 2 ends its run: Idle until its device is replaced
    port.Clear();
    RunAll();
    EXPECT_EQ(engine->Counters().successCount, 3);
    // A second run would have shown SN:5H, the 2 stepped on by three devices.
    EXPECT_EQ(Indicator(1).bottomText, "SN:2H") << "slot 2 did not run again";
    EXPECT_EQ(Indicator(0).topText, "Successful");
    EXPECT_EQ(Indicator(2).topText, "Successful");
    // Nothing left to start: Start All stays disabled after the done message.
    engine->StartAll();
    EXPECT_EQ(RunState(0), SlotIdle);
}

TEST_F(EngineFixture, StopDuringTheEraseWaitTakesEffectAfterIt) {
    const auto id = PlugAndBind(1)[0];
    // The only 2000 ms sleep of a run is the wait after the erase, so the click lands when the
    // erase has gone out and no block has.
    clock->SetSleepHook([&](platform::Duration d) {
        if (d == platform::Ms(2000)) DoubleClick(0);
    });
    RunAll();
    clock->SetSleepHook({});
    const auto ind = Indicator(0);
    EXPECT_EQ(ind.topText, "Stop");
    EXPECT_EQ(ind.state, IndicatorBound);
    EXPECT_EQ(RunState(0), SlotReady) << "a stopped slot can be started again";
    // A stopped run counts neither as passed nor as failed.
    EXPECT_EQ(engine->Counters().successCount + engine->Counters().failCount, 0);
    // True, unlike after a finished run, because the stopped slot is ready again with its device
    // still bound.
    EXPECT_EQ(port.Done(), std::vector<bool>{true});
    // Nothing after the erase reached the device.
    const auto rec = bench.Bus()->Record(id);
    EXPECT_EQ(Head(rec.back()), (Bytes{5, 0x45, 0x45, 0x45, 0x45, 0x45}));

    // Started again by a double-click, it passes.
    port.Clear();
    DoubleClick(0);
    ASSERT_TRUE(port.WaitDone(1));
    EXPECT_EQ(Indicator(0).topText, "Successful");
    EXPECT_EQ(Indicator(0).bottomText, "SN:2H") << "the stopped run used up number 1";
}

TEST_F(EngineFixture, StopDuringAWritePassSendsNoFurtherBlock) {
    const auto id = PlugAndBind(1)[0];
    // The stop is given after the second block went out (from the wire
    // time, outside the device's lock).
    std::atomic<int> blocks{0};
    std::atomic<bool> stopNow{false};
    // The latency turns each exchange into a sleep on the clock, and that gives the sleep hook
    // below its chance to run between two blocks.
    bench.Bus()->SetLatency(id, [](Exchange::Op, size_t) { return platform::Duration(1); });
    bench.Bus()->SetFault(id, [&](const FaultContext& f) {
        if (IsDataSet(f) && ++blocks == 2) stopNow = true;
        return FaultAction::Pass;
    });
    clock->SetSleepHook([&](platform::Duration) {
        // The exchange clears the flag as it reads it, so later sleeps do not click a second time.
        if (stopNow.exchange(false)) DoubleClick(0);
    });
    RunAll();
    EXPECT_EQ(Indicator(0).topText, "Stop");
    EXPECT_EQ(blocks.load(), 2);
    const auto rec = bench.Bus()->Record(id);
    EXPECT_EQ(rec.back().data[0], 6) << "nothing after the block being sent";
    EXPECT_EQ(port.TopLineTexts(0).back(), "Send data--33.33%") << "the stopped block shows no percentage";
}

TEST_F(EngineFixture, RemovalMidRunFreesTheSlotAndTheRunFails) {
    const auto id = PlugAndBind(1)[0];
    // The device disappears during the wait after the erase, so the first thing to fail is the
    // sending of the image that follows.
    clock->SetSleepHook([&](platform::Duration d) {
        if (d != platform::Ms(2000)) return;
        bench.Unplug(id);
        engine->OnDeviceChange(Change::Removal);
        // The removal shows at once and does not stop the run.
        EXPECT_EQ(Indicator(0).topText, "No device");
        EXPECT_EQ(Indicator(0).state, IndicatorNoDevice);
    });
    RunAll();
    clock->SetSleepHook({});
    const auto ind = Indicator(0);
    // Removal unbinds the slot and shows its text at once, but the worker carries on and writes
    // its own result over it at the end. The slot is therefore unbound and still shows a failed
    // run until a new device arrives.
    EXPECT_EQ(ind.topText, "Send data fail");
    EXPECT_EQ(ind.state, IndicatorFailed);
    EXPECT_EQ(RunState(0), SlotIdle);
    EXPECT_EQ(engine->Table().slotBound[0], 0);
    EXPECT_EQ(engine->Counters().failCount, 1);
}

// Every failure of a run: its text, colour and count, and whether the device
// was erased.
TEST_F(EngineFixture, FaultTable) {
    // One failure and what it has to leave behind. setUp is called after the device is bound and
    // before the run starts; erased says whether the chip counted an erase, which tells failures
    // that leave the old firmware in place from those that do not.
    struct Case {
        const char* name;
        std::function<void(EngineFixture&, sim::PlugId)> setUp;
        const char* topText;
        bool erased;
        bool passed;
    };
    // Makes a setUp that rejects the reports chosen by the predicate. The predicate is captured by
    // value at both levels, as the hook is called long after this lambda has returned. The hook
    // belongs to one device id, and each case plugs in a new device, so no case has to remove it.
    auto reject = [](const std::function<bool(const FaultContext&)>& which) {
        return [which](EngineFixture& f, sim::PlugId id) {
            f.bench.Bus()->SetFault(
                id, [which](const FaultContext& c) { return which(c) ? FaultAction::Reject : FaultAction::Pass; });
        };
    };
    // The length tells the two uses of a command apart: image requests are 2050 bytes long and
    // those for the information block 6. The information block case picks the second of the two
    // 0x77 reports, the one whose payload starts with direction code 1; the first starts with
    // 0x52. The case without cycles has an empty setUp because its device is already plugged in
    // that way.
    const Case cases[] = {
        {"device gone before the run", [](EngineFixture& f, sim::PlugId id) { f.bench.Unplug(id); }, "Open device fail",
         false, false},
        {"no cycle left", [](EngineFixture&, sim::PlugId) {}, "Left Num 0", false, false},
        {"image missing", [](EngineFixture& f, sim::PlugId) { f.firmware.RemoveImage(); }, "Open file fail", false,
         false},
        {"image empty", [](EngineFixture& f, sim::PlugId) { f.firmware.WriteImage({}); }, "Open file fail", false,
         false},
        {"firmware path without a dot",
         [](EngineFixture& f, sim::PlugId) { f.settings.firmwarePath = "firmware_without_dot"; }, "Open file fail",
         false, false},
        {"image path is a folder",
         [](EngineFixture& f, sim::PlugId) {
             // The folder carries the name the image would have, so the path derived from
             // folder.hex exists but cannot be read as a file.
             const auto dir = std::filesystem::path(f.firmware.HexPath()).parent_path();
             std::filesystem::create_directories(dir / "folder.bin");
             f.settings.firmwarePath = (dir / "folder.hex").string();
         },
         "Open file fail", false, false},
        {"image in a folder with a non-ASCII name",
         [](EngineFixture& f, sim::PlugId) {
             const auto dir = std::filesystem::path(f.firmware.HexPath()).parent_path();
             const std::string hex = dir.string() + "/\xE5\x9B\xBA\xE4\xBB\xB6/fw.hex";  // 固件
             std::filesystem::create_directories(platform::PathFromUtf8(hex).parent_path());
             // Only the image is written, with no HEX file beside it: the run passes on the path
             // that MakeImagePath derives. The name is held as UTF-8 and converted by
             // PathFromUtf8, so it does not depend on the system's narrow encoding.
             std::ofstream(platform::PathFromUtf8(MakeImagePath(hex)), std::ios::binary)
                 .write(reinterpret_cast<const char*>(f.image.data()), static_cast<std::streamsize>(f.image.size()));
             f.settings.firmwarePath = hex;
         },
         "Successful", true, true},
        {"image too big", [](EngineFixture& f, sim::PlugId) { f.firmware.WriteImage(Pattern(14337)); },
         "File is too big", false, false},
        {"erase rejected", reject([](const FaultContext& c) { return IsCommand(c, 0x45); }), "Erase fail", false,
         false},
        {"Write request rejected", reject([](const FaultContext& c) { return IsCommand(c, 0x57) && c.len == 2050; }),
         "Send data fail", true, false},
        {"data block rejected", reject(IsDataSet), "Send data fail", true, false},
        {"Read request rejected", reject([](const FaultContext& c) { return IsCommand(c, 0x52) && c.len == 2050; }),
         "Read back fail", true, false},
        {"read-back always corrupt",
         [](EngineFixture& f, sim::PlugId id) { f.bench.Isp(id)->SetFaults({.corruptEveryReadBlock = true}); },
         "Read back fail", true, false},
        {"read-back corrupt once",
         [](EngineFixture& f, sim::PlugId id) { f.bench.Isp(id)->SetFaults({.corruptReadBlock = 2}); }, "Successful",
         true, true},
        {"information block rejected",
         reject([](const FaultContext& c) { return IsCommand(c, 0x77) && c.len == 6 && c.data[2] == 1; }), "Burn fail",
         true, false},
        {"finish rejected", reject([](const FaultContext& c) { return IsCommand(c, 0x55); }), "Burn fail", true, false},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may have removed or replaced the image or changed the path, so both are put back
        // before the next one.
        firmware.WriteImage(image);
        settings.firmwarePath = firmware.HexPath();
        // Cases are recognised by name here and in the extra checks further down. Renaming one
        // without changing these comparisons silently drops its special handling.
        const bool noCycles = std::string(c.name) == "no cycle left";
        auto ids = bench.PlugMany(1, false, noCycles ? 0 : 8);
        engine->OnDeviceChange(Change::Arrival);
        int slot = -1;
        // Only the device just plugged in can be bound and ready, since each case ends by freeing
        // its slot. The search keeps the test independent of which slot the engine chose.
        for (int i = 0; i < kSlotCount; ++i)
            if (engine->Table().slotBound[i] && RunState(i) == SlotReady) slot = i;
        ASSERT_GE(slot, 0);
        if (noCycles) {
            EXPECT_EQ(Indicator(slot).bottomText, "TimesLeft:0");
        }
        c.setUp(*this, ids[0]);
        // The counters run on through the whole table, so each case compares the difference and
        // not the total.
        const auto before = engine->Counters();
        RunSlot(slot);
        ++runs;
        const auto ind = Indicator(slot);
        EXPECT_EQ(ind.topText, c.topText);
        EXPECT_EQ(ind.state, c.passed ? IndicatorPassed : IndicatorFailed);
        const auto after = engine->Counters();
        EXPECT_EQ(after.successCount - before.successCount, c.passed ? 1 : 0);
        EXPECT_EQ(after.failCount - before.failCount, c.passed ? 0 : 1);
        // A rejected erase does not count, and neither read-back case gets beyond 1: writing again
        // after a bad comparison does not erase again. The chip can still be asked after it was
        // unplugged, which the first case relies on.
        EXPECT_EQ(bench.Isp(ids[0])->EraseCount(), c.erased ? 1 : 0);
        if (noCycles) {
            EXPECT_EQ(ind.bottomText, "");
        }
        // A rejected Read request is repeated, ten times in all, without writing the image again.
        // The size test keeps the 6-byte requests of the information block out of both counts.
        if (std::string(c.name) == "Read request rejected") {
            int reads = 0, writes = 0;
            for (auto& e : bench.Bus()->Record(ids[0])) {
                if (e.op == Exchange::Op::Set && e.data.size() == 2050 && e.data[0] == 5 && e.data[1] == 0x52) ++reads;
                if (e.op == Exchange::Op::Set && e.data.size() == 2050 && e.data[0] == 5 && e.data[1] == 0x57) ++writes;
            }
            EXPECT_EQ(reads, 10);
            EXPECT_EQ(writes, 2) << "written once: request and its closing repeat";
        }
        // A rejected Write request is tried five times before the run fails. No size test is
        // needed here, because the run ends before it reaches the information block.
        if (std::string(c.name) == "Write request rejected") {
            int writes = 0;
            for (auto& e : bench.Bus()->Record(ids[0]))
                if (e.op == Exchange::Op::Set && e.data[0] == 5 && e.data[1] == 0x57) ++writes;
            EXPECT_EQ(writes, 5);
        }
        // Free the slot for the next case.
        bench.Unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
    }
    EXPECT_EQ(runs, static_cast<int>(std::size(cases)));
}

TEST_F(EngineFixture, TimesLeftRecordNotValidIsProgrammed) {
    sim::IspMouseOptions options;
    // With this marker the record does not count as valid, so the engine shows no number and does
    // not stop the run with "Left Num 0" as it does for a valid record of 0.
    options.timesLeftMarker = 0x62;
    options.timesLeft = 0;
    bench.PlugIsp(options);
    engine->OnDeviceChange(Change::Arrival);
    EXPECT_EQ(Indicator(0).topText, "Device1 Arrival");
    EXPECT_EQ(Indicator(0).bottomText, "");
    EXPECT_EQ(engine->Table().timesLeftValid[0], 0);
    RunAll();
    // No cycle left on the chip: the erase is refused by the device itself.
    EXPECT_EQ(Indicator(0).topText, "Erase fail");
}

TEST_F(EngineFixture, BindingOrderLowestFreeSlotAndTimesLeftTexts) {
    std::vector<sim::PlugId> ids;
    // One device with all its cycles, one with a single cycle and one with none: the last is bound
    // like the others and is turned away only when a run starts.
    for (int left : {8, 1, 0}) {
        sim::IspMouseOptions o;
        o.timesLeft = left;
        ids.push_back(bench.PlugIsp(o));
    }
    engine->OnDeviceChange(Change::Arrival);
    EXPECT_EQ(Indicator(0).topText, "Device1 Arrival");
    EXPECT_EQ(Indicator(0).bottomText, "TimesLeft:8");
    EXPECT_EQ(Indicator(1).topText, "Device2 Arrival");
    EXPECT_EQ(Indicator(1).bottomText, "TimesLeft:1");
    EXPECT_EQ(Indicator(2).bottomText, "TimesLeft:0");
    EXPECT_EQ(engine->Table().slotDataPath[1], bench.Bus()->PathOf(ids[1], IspMouse::kDataCollection));
    EXPECT_EQ(engine->Table().slotCommandPath[1], bench.Bus()->PathOf(ids[1], IspMouse::kCommandCollection));

    // Slot 1 frees; a replugged device takes the lowest free slot, not its old one.
    bench.Unplug(ids[0]);
    bench.Unplug(ids[2]);
    engine->OnDeviceChange(Change::Removal);
    EXPECT_EQ(Indicator(0).topText, "No device");
    EXPECT_EQ(Indicator(0).state, IndicatorNoDevice);
    EXPECT_EQ(RunState(0), SlotIdle);
    EXPECT_EQ(engine->Table().slotBound[2], 0);
    bench.PlugIsp();
    engine->OnDeviceChange(Change::Arrival);
    // The last id listed is the device just plugged in.
    EXPECT_EQ(engine->Table().slotDataPath[0], bench.Bus()->PathOf(bench.Bus()->PluggedIds().back(), 1));
    // Slot 3 was free as well, and one device must fill only one slot.
    EXPECT_EQ(engine->Table().slotBound[2], 0);

    // The seventeenth device stays unbound.
    bench.PlugMany(15, false);
    // One device is left from the start, one was replugged and fifteen are new: 17 listed for 16
    // slots. The count of devices includes the one that found no slot.
    engine->OnDeviceChange(Change::Arrival);
    int bound = 0;
    for (int i = 0; i < kSlotCount; ++i) bound += engine->Table().slotBound[i];
    EXPECT_EQ(bound, 16);
    EXPECT_EQ(engine->IspDeviceCount(), 17);
}

TEST_F(EngineFixture, PathsCompareWithoutCase) {
    const auto id = PlugAndBind(1)[0];
    {
        std::lock_guard<SlotLock> lock(engine->Table().slotLock);
        // The stored path is changed in place under the slot lock, so that it differs from the
        // bus's listing in upper and lower case only. An exact comparison would bind the same
        // device again in slot 2, and would free slot 1 at the removal event.
        std::string& p = engine->Table().slotDataPath[0];
        std::transform(p.begin(), p.end(), p.begin(), ::toupper);
    }
    engine->Refresh();
    EXPECT_EQ(engine->Table().slotBound[1], 0) << "taken as already bound";
    engine->OnDeviceChange(Change::Removal);
    EXPECT_EQ(engine->Table().slotBound[0], 1) << "still listed";
    // Pulled out without a removal event: Refresh leaves the slot bound.
    bench.Unplug(id);
    engine->Refresh();
    EXPECT_EQ(engine->Table().slotBound[0], 1);
}

TEST_F(EngineFixture, ApplicationModeDeviceIsSentEnterIspAtEveryEnumeration) {
    sim::AppMouseOptions options;
    options.vendorId = 0x1111;
    options.productId = 0x2222;
    const auto app = bench.PlugApp(options);
    int opens = 0;
    // Used as a counter: the hook sees each open and adds no delay.
    bench.Bus()->SetOpenLatency([&](size_t) {
        ++opens;
        return platform::Duration{0};
    });
    engine->OnDeviceChange(Change::Arrival);
    EXPECT_EQ(bench.App(app)->EnterIspCount(), 0) << "not the configured ids";
    EXPECT_EQ(opens, 0) << "another device's interfaces are never opened";
    // The same device is still plugged in; only the configured ids change, so the next enumeration
    // is the first to recognise it.
    settings.deviceVid = 0x1111;
    settings.devicePid = 0x2222;
    engine->OnDeviceChange(Change::Arrival);
    EXPECT_EQ(bench.App(app)->EnterIspCount(), 1);
    const auto rec = bench.Bus()->Record(app);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].collection, sim::AppMouse::kVendorCollection);
    EXPECT_EQ(Head(rec[0], 3), (Bytes{5, 0x75, 0}));
    // The device has already come back in ISP mode, but the enumeration that sent the command does
    // not bind it. It takes one more OnDeviceChange.
    EXPECT_NE(bench.IspOf(app), 0u);
    EXPECT_EQ(engine->Table().slotBound[0], 0) << "shows up at a later arrival";
    engine->OnDeviceChange(Change::Arrival);
    EXPECT_EQ(engine->Table().slotBound[0], 1);
}

TEST_F(EngineFixture, NoDeviceAtStartDisablesStartAll) {
    engine->InitialEnumeration();
    EXPECT_FALSE(port.IsEnabled(IdStartAll));
    // With nothing on the bus, binding must leave the slots untouched.
    engine->BindArrivedDevices();
    EXPECT_EQ(RunState(0), SlotIdle);
}

TEST_F(EngineFixture, DoubleClickOnIdleOrEmptySlotDoesNothing) {
    PlugAndBind(1);
    RunSlot(0);
    port.Clear();
    DoubleClick(0);         // Idle after its run
    DoubleClick(5);         // empty
    DoubleClickAt(105, 5);  // between indicators
    EXPECT_EQ(RunState(0), SlotIdle);
    // The port was cleared after the first run, so an entry here could only come from a run that
    // one of these clicks started.
    EXPECT_TRUE(port.Done().empty());
}

TEST_F(EngineFixture, DoneMessageSaysWhetherASlotIsReady) {
    PlugAndBind(2);
    RunSlot(0);
    EXPECT_EQ(port.Done().back(), true) << "slot 2 still ready";
    // True enables Start All again, as slot 2 is bound and has not run.
    engine->OnBurnDone(true);
    EXPECT_TRUE(port.IsEnabled(IdStartAll));
    RunSlot(1);
    EXPECT_EQ(port.Done().back(), false);
}

// A done message handled after a double-click started another slot leaves
// the buttons disabled: no settings change and no exit under a running slot.
TEST_F(EngineFixture, LateDoneMessageKeepsButtonsDisabledWhileASlotRuns) {
    PlugAndBind(2);
    RunSlot(0);
    // Atomic because the hook sets them from the running worker while the test thread waits.
    std::atomic<bool> settingsEnabled{true}, exitEnabled{true};
    clock->SetSleepHook([&](platform::Duration d) {
        if (d != platform::Ms(2000)) return;
        engine->OnBurnDone(true);  // slot 1's message, handled only now
        settingsEnabled = port.IsEnabled(IdSettings);
        exitEnabled = port.IsEnabled(IdExit);
    });
    DoubleClick(1);
    // The message of slot 1's run is already recorded, so the end of slot 2's run is the second
    // one.
    ASSERT_TRUE(port.WaitDone(2));
    clock->SetSleepHook({});
    EXPECT_FALSE(settingsEnabled);
    EXPECT_FALSE(exitEnabled);
    // The last message is handled with no slot running, so the same call that changed nothing
    // during the run now gives the buttons back.
    engine->OnBurnDone(port.Done().back());
    EXPECT_TRUE(port.IsEnabled(IdSettings));
    EXPECT_TRUE(port.IsEnabled(IdExit));
}

TEST_F(EngineFixture, ADeviceBoundWhileOthersRunCanBeStartedByDoubleClick) {
    PlugAndBind(1);
    std::atomic<bool> once{false};
    clock->SetSleepHook([&](platform::Duration d) {
        // The second slot's run has an erase wait of its own and comes through this hook too.
        // Without the flag it would plug in another device and click again.
        if (d != platform::Ms(2000) || once.exchange(true)) return;
        bench.PlugIsp();
        engine->OnDeviceChange(Change::Arrival);
        DoubleClick(1);
    });
    engine->StartAll();
    ASSERT_TRUE(port.WaitDone(1));
    clock->SetSleepHook({});
    EXPECT_EQ(Indicator(0).topText, "Successful");
    EXPECT_EQ(Indicator(1).topText, "Successful");
    EXPECT_EQ(port.Done().size(), 1u) << "one done message after the last run";
}

// --- serial numbers --------------------------------------------------------

TEST_F(EngineFixture, ThreeDevicesHandOutInterleavedNumbers) {
    const auto ids = PlugAndBind(3);
    RunAll();
    // 0xFF87 is the low byte of the number, which is enough while the numbers stay below 256.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bench.Isp(ids[i])->Peek(0xFF87, 1)[0], i + 1);
    // Slot 1 used 1 and stepped by three devices. The slots hold 4, 5 and 6 next, so the second
    // round continues without a gap.
    EXPECT_EQ(engine->SerialOfSlot(0), 4);
    // New devices in the same slots: 4, 5, 6, and the slot 1 next is 7.
    for (auto id : ids) bench.Unplug(id);
    engine->OnDeviceChange(Change::Removal);
    const auto again = PlugAndBind(3);
    RunAll();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bench.Isp(again[i])->Peek(0xFF87, 1)[0], i + 4);
    EXPECT_EQ(engine->SerialOfSlot(0), 7);
    EXPECT_EQ(engine->SerialNumberToStore(), 7);
}

TEST_F(EngineFixture, NoReservedOrRepeatedSerialNumbers) {
    // Round 1: one device (count 1) takes 1; slot 1 steps to 2.
    auto first = PlugAndBind(1);
    RunAll();
    bench.Unplug(first[0]);
    engine->OnDeviceChange(Change::Removal);
    // Round 2: two devices (count 2): slot 1 has 2, slot 2 was seeded 2.
    auto two = PlugAndBind(2);
    RunSlot(0);
    RunSlot(1);
    const int a = bench.Isp(two[0])->Peek(0xFF87, 1)[0], b = bench.Isp(two[1])->Peek(0xFF87, 1)[0];
    EXPECT_EQ(a, 2);
    // Slot 2 was seeded with 2, which slot 1 has just used. It steps by the device count until the
    // number is new, 2 + 2 = 4.
    EXPECT_EQ(b, 4) << "2 was handed out: stepped on by 2";
    EXPECT_EQ(Indicator(1).bottomText, "SN:4H");
    // Exit: max(slot 1 next = 4, highest + 1 = 5).
    EXPECT_EQ(engine->SerialOfSlot(0), 4);
    EXPECT_EQ(engine->SerialNumberToStore(), 5);

    // A reserved seed is stepped past.
    for (auto id : two) bench.Unplug(id);
    engine->OnDeviceChange(Change::Removal);
    // Seeding replaces the next numbers of the slots. With one device the step is 1, so the
    // reserved 0xAA55 becomes 0xAA56.
    engine->SeedSerials(0xAA55);
    auto one = PlugAndBind(1);
    RunAll();
    EXPECT_EQ(bench.Isp(one[0])->Peek(0xFF86, 2), (Bytes{0xAA, 0x56}));
}

TEST_F(EngineFixture, NoFreshSerialNumberFailsTheRun) {
    auto first = PlugAndBind(1);
    RunAll();  // takes 1
    bench.Unplug(first[0]);
    engine->OnDeviceChange(Change::Removal);
    auto again = PlugAndBind(1);
    // Seeding does not forget which numbers were handed out; otherwise 1 would count as new and
    // the run would pass.
    engine->SeedSerials(1);                 // 1 again
    // The step is the device count. With 0 the search for a new number stays at 1, so the run has
    // to fail and not go on looking.
    engine->Binder().SetIspDeviceCount(0);  // and nothing to step by
    RunAll();
    EXPECT_EQ(Indicator(0).topText, "Burn fail");
    EXPECT_EQ(Indicator(0).state, IndicatorFailed);
    EXPECT_EQ(engine->Counters().failCount, 1);
    // The number is settled before the erase, so the chip is untouched, although the text is the
    // one that a failed information block gives after an erase.
    EXPECT_EQ(bench.Isp(again[0])->EraseCount(), 0);
}

TEST_F(EngineFixture, WithoutAutoIncreaseTheNumberStays) {
    settings.autoIncrease = false;
    auto ids = PlugAndBind(1);
    RunAll();
    bench.Unplug(ids[0]);
    engine->OnDeviceChange(Change::Removal);
    ids = PlugAndBind(1);
    RunAll();
    // The second device gets 1 as well: with automatic increase off, a repeated number is neither
    // stepped past nor refused.
    EXPECT_EQ(Indicator(0).bottomText, "SN:1H");
    EXPECT_EQ(engine->SerialOfSlot(0), 1);
    // The slot's own next number is still 1, but the value to store is also kept above the highest
    // number handed out: 1 + 1 = 2.
    EXPECT_EQ(engine->SerialNumberToStore(), 2);
}

// The image is read once, before the erase: a file cut during the erase
// wait changes nothing in what is written and compared.
TEST_F(EngineFixture, ImageReadOnceBeforeTheErase) {
    const auto id = PlugAndBind(1)[0];
    clock->SetSleepHook([&](platform::Duration d) {
        // The file is cut to ten zero bytes after the erase. An engine that opened it again for
        // the write or the comparison would fail or program the zeros.
        if (d == platform::Ms(2000)) firmware.WriteImage(Bytes(10, 0));
    });
    RunAll();
    clock->SetSleepHook({});
    EXPECT_EQ(Indicator(0).topText, "Successful");
    EXPECT_EQ(bench.Isp(id)->Peek(0, image.size()), image);
}

// A run's record names the image bytes that run read: a later run of the
// same worker that ends before reading any (no cycles left) names none.
TEST_F(EngineFixture, RunRecordNamesOnlyTheImageItsRunRead) {
    RunRecords recorded;
    gang::EngineOptions options;
    options.recorder = &recorded;
    Rebuild(std::move(options));
    const auto first = PlugAndBind(1)[0];
    RunSlot(0);
    bench.Unplug(first);
    engine->OnDeviceChange(Change::Removal);
    // A device without cycles ends the run before the image is read, which is the case where a
    // digest left over from the first run would show.
    PlugAndBind(1, 0);
    RunSlot(0);
    // The engine holds a plain pointer to the recorder, and the recorder is a local that goes away
    // before the fixture's engine would. Taking the engine down here keeps that pointer valid for
    // its whole life, and nothing can be added while the records are read.
    engine.reset();
    const auto runs = recorded.Runs();
    ASSERT_EQ(runs.size(), 2u);
    const records::ImageDigest read = records::DigestImage(image.data(), image.size());
    EXPECT_EQ(runs[0].result, BurnPassed);
    EXPECT_EQ(runs[0].imageDigest.crc32, read.crc32);
    EXPECT_EQ(runs[0].imageDigest.sha256, read.sha256);
    EXPECT_EQ(runs[1].result, BurnFailed);
    EXPECT_EQ(runs[1].imageDigest.crc32, "");
    EXPECT_EQ(runs[1].imageDigest.sha256, "");
}

// The record handed to the log carries the run's outcome, and beside it the
// older result number and the English text, whatever the window shows.
TEST_F(EngineFixture, RunRecordCarriesTheOutcome) {
    RunRecords recorded;
    gang::EngineOptions options;
    options.recorder = &recorded;
    Rebuild(std::move(options));
    // The window now shows Chinese, which separates the text on the indicator from the one in the
    // record.
    catalogue.SetLanguageIndex(1);
    const auto id = PlugAndBind(1)[0];
    bench.Bus()->SetFault(
        id, [](const FaultContext& f) { return IsCommand(f, 0x55) ? FaultAction::Reject : FaultAction::Pass; });
    RunSlot(0);
    EXPECT_EQ(Indicator(0).topText, "烧写失败");
    engine.reset();
    const auto runs = recorded.Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The code is finer than the text: a rejected information block also shows "Burn fail", and
    // only the code and step say that it was the finish request.
    EXPECT_EQ(runs[0].outcome.code, records::ResultCode::FinishRejected);
    EXPECT_EQ(runs[0].outcome.step, "finish");
    EXPECT_EQ(runs[0].outcome.detail, "finish request: set feature: Broken pipe");
    EXPECT_EQ(runs[0].result, BurnFailed);
    EXPECT_EQ(runs[0].resultText, "Burn fail");
}

// A read of the image that comes back short of the size the file had (the
// file cut between the two) fails the run before the erase: no part of an
// image is programmed.
TEST_F(EngineFixture, ImageReadThatComesBackShortFailsBeforeTheErase) {
    // The two ends of the range: one byte short, and nothing read at all.
    for (size_t missing : {size_t{1}, image.size()}) {
        SCOPED_TRACE(missing);
        gang::EngineOptions options;
        // The byte count is captured by value, because the engine keeps the reader after this
        // round's variables are gone.
        options.imageReader = [missing](const std::string& path, long maxLength) {
            gang::ImageRead read = gang::ReadImageFile(path, maxLength);
            // Only the bytes are cut. The other fields stay as the real reader filled them, so the
            // engine has to notice the difference itself.
            read.bytes.resize(read.bytes.size() - missing);
            return read;
        };
        Rebuild(std::move(options));
        const auto id = PlugAndBind(1)[0];
        RunAll();
        EXPECT_EQ(Indicator(0).topText, "Open file fail");
        EXPECT_EQ(bench.Isp(id)->EraseCount(), 0);
        bench.Unplug(id);
        engine->OnDeviceChange(Change::Removal);
    }
}

// A direction index the devices do not know goes out as the default's code.
TEST_F(EngineFixture, SensorDirectionOutsideItsRangeSendsTheDefaultCode) {
    // Index 3 is the control: it is known and goes out as 3 + 1 = 4. The others lie above and
    // below the range and go out as 1, the code of index 0. The largest int also shows that
    // nothing is added before the range check, as 1 more would overflow.
    for (int index : {3, 7, -1, 2147483647}) {
        SCOPED_TRACE(index);
        settings.sensorDirection = index;
        const auto id = PlugAndBind(1)[0];
        bench.Bus()->ClearRecord(id);
        RunAll();
        uint8_t code = 0;
        // Two reports carry 0x77, and the later one wins: the first half of the information block
        // starts with 0x52, the second with the direction code.
        for (const auto& e : bench.Bus()->Record(id))
            if (e.op == Exchange::Op::Set && e.data.size() > 2 && e.data[0] == 5 && e.data[1] == 0x77) code = e.data[2];
        EXPECT_EQ(code, index == 3 ? 4 : 1);
        bench.Unplug(id);
        engine->OnDeviceChange(Change::Removal);
    }
}

// A HEX file named *.bin is its own image: never programmed.
TEST_F(EngineFixture, HexFileThatIsItsOwnImageIsNotProgrammed) {
    const auto id = PlugAndBind(1)[0];
    settings.firmwarePath = firmware.ImagePath();
    RunAll();
    EXPECT_EQ(Indicator(0).topText, "Open file fail");
    EXPECT_EQ(bench.Isp(id)->EraseCount(), 0);
}

// Write-ahead: before a device gets a number, a value above it is stored; a
// store that fails keeps every run with automatic increase from starting,
// and numbering goes on once the store works again.
TEST_F(EngineFixture, SerialNumbersAreStoredBeforeUseAndAFailedStoreStopsRuns) {
    std::vector<int32_t> stored;
    std::atomic<bool> storeWorks{false};
    gang::EngineOptions options;
    options.serialStore = [&](int32_t v) {
        // Returning false is how the hook reports a store that failed. Nothing is recorded then,
        // so the list holds only values that would survive a restart.
        if (!storeWorks) return false;
        stored.push_back(v);
        return true;
    };
    Rebuild(std::move(options));
    auto ids = PlugAndBind(2);
    RunAll();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Indicator(i).topText, "Serial save fail");
        EXPECT_EQ(Indicator(i).state, IndicatorFailed);
        EXPECT_EQ(bench.Isp(ids[static_cast<size_t>(i)])->EraseCount(), 0) << "no run started";
    }
    // Reading the failure clears it, so one failed store leads to one report even though both
    // slots failed.
    EXPECT_TRUE(engine->TakeSerialStoreFailure());
    EXPECT_FALSE(engine->TakeSerialStoreFailure()) << "reported once";

    storeWorks = true;
    // The failed slots are idle, so new devices are needed before Start All has anything to start.
    for (auto id : ids) bench.Unplug(id);
    engine->OnDeviceChange(Change::Removal);
    ids = PlugAndBind(2);
    RunAll();
    std::set<int> used;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Indicator(i).topText, "Successful");
        used.insert(bench.Isp(ids[static_cast<size_t>(i)])->Peek(0xFF87, 1)[0]);
    }
    ASSERT_FALSE(stored.empty());
    for (int n : used) EXPECT_GT(stored.back(), n) << "a restart seeded from the store never repeats " << n;
    EXPECT_FALSE(engine->TakeSerialStoreFailure());
}

// The write-ahead is file I/O: it runs without the slot lock, which the
// window and the other workers would otherwise wait on behind the disk.
TEST_F(EngineFixture, WriteAheadRunsWithoutTheSlotLock) {
    std::atomic<int> stores{0}, underLock{0};
    gang::EngineOptions options;
    options.serialStore = [&](int32_t) {
        ++stores;
        // Another thread finds the lock free unless this one holds it.
        std::thread([&] {
            if (!engine->Table().slotLock.try_lock()) {
                ++underLock;
                return;
            }
            // Only the attempt matters; the lock is released at once so that the engine can go on.
            engine->Table().slotLock.unlock();
        }).join();
        return true;
    };
    Rebuild(std::move(options));
    PlugAndBind(1);
    RunAll();
    EXPECT_EQ(Indicator(0).topText, "Successful");
    // Without this check the test would also pass if the store were never called.
    EXPECT_GT(stores, 0);
    EXPECT_EQ(underLock, 0);
}

// Without a hook of the test's own the numbers go to config.ini beside the
// executable.
TEST_F(EngineFixture, WriteAheadGoesToConfigIni) {
    PlugAndBind(1);
    RunAll();
    gang::ProductionSettings loaded;
    store.LoadSettings(loaded, gang::LoadStep::Device);
    // The device got 1, and the value on disk is already above it, so a restart would go on with
    // 2.
    EXPECT_EQ(loaded.serialBase, 2);
}

TEST_F(EngineFixture, TextsFollowTheLanguageOfTheMoment) {
    catalogue.SetLanguageIndex(1);
    PlugAndBind(1, 0);
    EXPECT_EQ(Indicator(0).topText, "设备1到达");
    EXPECT_EQ(Indicator(0).bottomText, "剩余次数：0");
    // The language changes between binding and run. The arrival texts were simplified Chinese, and
    // the result has to come in traditional Chinese, so a text cannot be fixed when the slot is
    // bound.
    catalogue.SetLanguageIndex(2);
    RunAll();
    EXPECT_EQ(Indicator(0).topText, "剩餘次數為0");
}
