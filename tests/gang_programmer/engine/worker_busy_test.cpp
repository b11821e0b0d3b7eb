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
    clock.setSleepHook([once, action](platform::Duration d) {
        if (d != platform::ms(2000) || once->exchange(true)) return;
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
        const auto ids = plugAndBind(1);
        const size_t before = port.done().size();
        DuringFirstEraseWait(*clock, [&] {
            const auto [x, y] = CentreOf(0);
            doubleClickAt(x, y);  // stop
            if (c.viaStartAll)
                engine->StartAll();
            else
                doubleClickAt(x, y);
        });
        engine->StartSlot(0);
        ASSERT_TRUE(port.waitDone(before + 1));
        EXPECT_FALSE(port.waitDone(before + 2, std::chrono::seconds(1))) << "a second run of the same start";
        clock->setSleepHook({});
        EXPECT_EQ(bench.isp(ids[0])->eraseCount(), 1);
        EXPECT_EQ(indicator(0).topText, catalogue.Text(RowStop));
        EXPECT_EQ(runState(0), SlotReady);
        // Settled: it can be started again at once.
        runSlot(0);
        EXPECT_EQ(bench.isp(ids[0])->eraseCount(), 2);
        EXPECT_EQ(indicator(0).topText, "Successful");
        bench.unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
    }
}

// A mouse pulled mid-run and another plugged in: the new one goes to a slot
// whose worker is idle, and the old run's result never lands on it.
TEST_F(EngineFixture, DeviceArrivingDuringARemovedRunWaitsForAnIdleSlot) {
    const auto ids = plugAndBind(1);
    std::string pathInSlot0, pathInSlot1;
    sim::PlugId newId = 0;
    DuringFirstEraseWait(*clock, [&] {
        bench.unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
        newId = bench.plugIsp();
        engine->OnDeviceChange(Change::Arrival);
        std::lock_guard<SlotLock> lock(engine->table().slotLock);
        pathInSlot0 = engine->table().slotDataPath[0];
        pathInSlot1 = engine->table().slotDataPath[1];
    });
    runSlot(0);
    clock->setSleepHook({});
    EXPECT_EQ(pathInSlot0, "");
    EXPECT_EQ(pathInSlot1, bench.bus()->pathOf(newId, 1));
    EXPECT_EQ(bench.isp(newId)->eraseCount(), 0);
    EXPECT_EQ(indicator(1).state, IndicatorBound);
    EXPECT_EQ(runState(1), SlotReady);
}

TEST_F(EngineFixture, DeviceFindingNoIdleSlotIsBoundAtTheNextEnumeration) {
    const auto ids = plugAndBind(SlotCount);
    sim::PlugId newId = 0;
    bool boundDuringRun = true;
    DuringFirstEraseWait(*clock, [&] {
        bench.unplug(ids[0]);
        engine->OnDeviceChange(Change::Removal);
        newId = bench.plugIsp();
        engine->OnDeviceChange(Change::Arrival);
        std::lock_guard<SlotLock> lock(engine->table().slotLock);
        boundDuringRun = engine->table().slotBound[0] != 0;
    });
    runSlot(0);
    clock->setSleepHook({});
    EXPECT_FALSE(boundDuringRun);
    EXPECT_EQ(bench.isp(newId)->eraseCount(), 0);
    engine->Refresh();
    {
        std::lock_guard<SlotLock> lock(engine->table().slotLock);
        EXPECT_EQ(engine->table().slotDataPath[0], bench.bus()->pathOf(newId, 1));
    }
    runSlot(0);
    EXPECT_EQ(bench.isp(newId)->eraseCount(), 1);
    EXPECT_EQ(indicator(0).topText, "Successful");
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
        const auto ids = plugAndBind(2);
        bool exitEnabled = true, settingsEnabled = true, refreshEnabled = true, startAllEnabled = true;
        bool busy = false;
        DuringFirstEraseWait(*clock, [&] {
            if (c.removal) {
                bench.unplug(ids[0]);
                engine->OnDeviceChange(Change::Removal);
            } else {
                doubleClick(0);
                engine->OnDeviceChange(Change::Other);
            }
            engine->OnBurnDone(true);  // a late message of an earlier run
            exitEnabled = port.isEnabled(IdExit);
            settingsEnabled = port.isEnabled(IdSettings);
            refreshEnabled = port.isEnabled(IdRefresh);
            startAllEnabled = port.isEnabled(IdStartAll);
            busy = engine->table().AnyWorkerBusy();
        });
        runSlot(0);
        clock->setSleepHook({});
        EXPECT_FALSE(exitEnabled);
        EXPECT_FALSE(settingsEnabled);
        EXPECT_FALSE(refreshEnabled);
        EXPECT_FALSE(startAllEnabled);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(engine->table().AnyWorkerBusy());
        engine->OnBurnDone(port.done().back());
        EXPECT_TRUE(port.isEnabled(IdExit));
        for (auto id : ids) bench.unplug(id);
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
        const auto ids = plugAndBind(1);
        engine->StartSlot(0);
        if (c.pulled) {
            bench.unplug(ids[0]);
            engine->OnDeviceChange(Change::Removal);
        }
        engine.reset();
        const auto runs = recorded.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].result, c.result);
        EXPECT_EQ(bench.isp(ids[0])->eraseCount(), c.pulled ? 0 : 1);
        if (!c.pulled) bench.unplug(ids[0]);
    }
}
