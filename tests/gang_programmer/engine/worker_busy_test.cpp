// A slot belongs to its worker from the start until the worker has settled
// that run: a stop request or a removal changes the run state at once, but
// the worker notices only at its next stop check or HID call.
#include "engine_fixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace gang;
using namespace enginetest;
using Change = SlotEngine::DeviceChange;

namespace {

// Runs `action` once, inside the first erase wait (the worker is mid-run).
template <class F>
void DuringFirstEraseWait(platform::VirtualClock& clock, F action) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    clock.SetSleepHook([once, action](platform::Duration d) {
        if (d != platform::Ms(2000) || once->exchange(true)) return;
        action();
    });
}

}  // namespace

// Stop, then start again before the worker saw the stop: the second start
// must not run the device a second time behind the window's back.
TEST_F(EngineFixture, StartDuringAPendingStopDoesNothing) {
    struct Case {
        const char* name;
        bool viaStartAll;
    };
    for (const Case c : {Case{"double-click", false}, Case{"Start All", true}}) {
        SCOPED_TRACE(c.name);
        const auto ids = PlugAndBind(1);
        const size_t before = port.Done().size();
        DuringFirstEraseWait(*clock, [&] {
            const auto [x, y] = CentreOf(0);
            DoubleClickAt(x, y);  // stop
            if (c.viaStartAll)
                engine->StartAll();
            else
                DoubleClickAt(x, y);
        });
        engine->StartSlot(0);
        ASSERT_TRUE(port.WaitDone(before + 1));
        EXPECT_FALSE(port.WaitDone(before + 2, std::chrono::seconds(1))) << "a second run of the same start";
        clock->SetSleepHook({});
        EXPECT_EQ(bench.Isp(ids[0])->EraseCount(), 1);
        EXPECT_EQ(Indicator(0).topText, catalogue.Text(RowStop));
        EXPECT_EQ(RunState(0), SlotReady);
        // Settled: it can be started again at once.
        RunSlot(0);
        EXPECT_EQ(bench.Isp(ids[0])->EraseCount(), 2);
        EXPECT_EQ(Indicator(0).topText, "Successful");
        bench.Unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
    }
}

// A mouse pulled mid-run and another plugged in: the new one goes to a slot
// whose worker is idle, and the old run's result never lands on it.
TEST_F(EngineFixture, DeviceArrivingDuringARemovedRunWaitsForAnIdleSlot) {
    const auto ids = PlugAndBind(1);
    std::string pathInSlot0, pathInSlot1;
    sim::PlugId newId = 0;
    DuringFirstEraseWait(*clock, [&] {
        bench.Unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
        newId = bench.PlugIsp();
        engine->OnDeviceChange(Change::Arrival);
        std::lock_guard<SlotLock> lock(engine->Table().slotLock);
        pathInSlot0 = engine->Table().slotDataPath[0];
        pathInSlot1 = engine->Table().slotDataPath[1];
    });
    RunSlot(0);
    clock->SetSleepHook({});
    EXPECT_EQ(pathInSlot0, "");
    EXPECT_EQ(pathInSlot1, bench.Bus()->PathOf(newId, 1));
    EXPECT_EQ(bench.Isp(newId)->EraseCount(), 0);
    EXPECT_EQ(Indicator(1).state, IndicatorBound);
    EXPECT_EQ(RunState(1), SlotReady);
}

TEST_F(EngineFixture, DeviceFindingNoIdleSlotIsBoundAtTheNextEnumeration) {
    const auto ids = PlugAndBind(kSlotCount);
    sim::PlugId newId = 0;
    bool boundDuringRun = true;
    DuringFirstEraseWait(*clock, [&] {
        bench.Unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
        newId = bench.PlugIsp();
        engine->OnDeviceChange(Change::Arrival);
        std::lock_guard<SlotLock> lock(engine->Table().slotLock);
        boundDuringRun = engine->Table().slotBound[0] != 0;
    });
    RunSlot(0);
    clock->SetSleepHook({});
    EXPECT_FALSE(boundDuringRun);
    EXPECT_EQ(bench.Isp(newId)->EraseCount(), 0);
    engine->Refresh();
    {
        std::lock_guard<SlotLock> lock(engine->Table().slotLock);
        EXPECT_EQ(engine->Table().slotDataPath[0], bench.Bus()->PathOf(newId, 1));
    }
    RunSlot(0);
    EXPECT_EQ(bench.Isp(newId)->EraseCount(), 1);
    EXPECT_EQ(Indicator(0).topText, "Successful");
}

// While the worker is still finishing after a stop or a removal, nothing that
// changes settings or ends the window is offered.
TEST_F(EngineFixture, ButtonsStayDisabledUntilTheWorkerSettled) {
    struct Case {
        const char* name;
        bool removal;
    };
    for (const Case c : {Case{"stop", false}, Case{"removal", true}}) {
        SCOPED_TRACE(c.name);
        const auto ids = PlugAndBind(2);
        bool exitEnabled = true, settingsEnabled = true, refreshEnabled = true, startAllEnabled = true;
        bool busy = false;
        DuringFirstEraseWait(*clock, [&] {
            if (c.removal) {
                bench.Unplug(ids[0]);
                engine->OnDeviceChange(Change::Removal);
            } else {
                DoubleClick(0);
                engine->OnDeviceChange(Change::Other);
            }
            engine->OnBurnDone(true);  // a late message of an earlier run
            exitEnabled = port.IsEnabled(IdExit);
            settingsEnabled = port.IsEnabled(IdSettings);
            refreshEnabled = port.IsEnabled(IdRefresh);
            startAllEnabled = port.IsEnabled(IdStartAll);
            busy = engine->Table().AnyWorkerBusy();
        });
        RunSlot(0);
        clock->SetSleepHook({});
        EXPECT_FALSE(exitEnabled);
        EXPECT_FALSE(settingsEnabled);
        EXPECT_FALSE(refreshEnabled);
        EXPECT_FALSE(startAllEnabled);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(engine->Table().AnyWorkerBusy());
        engine->OnBurnDone(port.Done().back());
        EXPECT_TRUE(port.IsEnabled(IdExit));
        for (auto id : ids) bench.Unplug(id);
        engine->OnDeviceChange(Change::Removal);
    }
}

// The engine ends after a start that the slot's worker has not picked up yet
// (held at its wake-up until another worker wakes, which only the end does),
// with the slot's mouse still there or already pulled: the run still happens
// and is recorded once.
TEST_F(EngineFixture, EndingBeforeTheWorkerWokeStillRunsAndRecordsTheStart) {
    struct Case {
        const char* name;
        bool pulled;
        BurnResult result;
    };
    for (const Case c : {Case{"mouse present", false, BurnPassed}, Case{"mouse pulled", true, BurnFailed}}) {
        SCOPED_TRACE(c.name);
        RunRecords recorded;
        struct Gate {
            std::mutex m;
            std::condition_variable cv;
            bool held = false, open = false;
        } gate;
        gang::EngineOptions options;
        options.recorder = &recorded;
        options.workerWoken = [&gate](int slot) {
            std::unique_lock<std::mutex> lock(gate.m);
            if (slot == 0 && !gate.held) {
                gate.held = true;
                gate.cv.wait(lock, [&] { return gate.open; });
                return;
            }
            gate.open = true;
            gate.cv.notify_all();
        };
        Rebuild(std::move(options));
        const auto ids = PlugAndBind(1);
        engine->StartSlot(0);
        if (c.pulled) {
            bench.Unplug(ids[0]);
            engine->OnDeviceChange(Change::Removal);
        }
        engine.reset();
        const auto runs = recorded.Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].result, c.result);
        EXPECT_EQ(bench.Isp(ids[0])->EraseCount(), c.pulled ? 0 : 1);
        if (!c.pulled) bench.Unplug(ids[0]);
    }
}
