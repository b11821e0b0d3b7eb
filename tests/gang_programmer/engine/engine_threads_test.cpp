// Sixteen slots on real threads with real, shortened waits, to shake out
// races (run under ThreadSanitizer in CI).
#include "engine_fixture.h"

#include <set>
#include <thread>

using namespace gang;
using namespace enginetest;

namespace {
// The machine's clock with every wait divided by 100.
class ScaledClock : public platform::Clock {
public:
    platform::Duration Now() override { return platform::RealClock()->Now() * 100; }
    void SleepFor(platform::Duration d) override { platform::RealClock()->SleepFor(d / 100); }
};
}  // namespace

TEST(EngineThreads, SixteenSlotsWithRealWaits) {
    auto clock = std::make_shared<ScaledClock>();
    sim::SimulatedBench bench(clock, sim::UsbFullSpeedLatency());
    RecordingPort port;
    ProductionSettings settings;
    TempFirmware firmware;
    settings.firmwarePath = firmware.HexPath();
    const Bytes image = Pattern(14336);
    firmware.WriteImage(image);

    Catalogue catalogue;
    SlotView view(catalogue, port);
    SlotEngine engine(bench.Bus(), clock, view, settings);
    view.Attach(engine.Table());
    port.table = &engine.Table();
    engine.SeedSerials(1);
    engine.CreateSlotWorkers();
    const auto ids = bench.PlugMany(16, false);
    engine.InitialEnumeration();
    engine.BindArrivedDevices();

    // The window thread keeps painting, clicking and refreshing while the
    // workers run.
    {
        // As in virtual time: no run may settle before the last start.
        std::lock_guard<SlotLock> lock(engine.Table().slotLock);
        engine.StartAll();
    }
    std::atomic<bool> done{false};
    std::thread painter([&] {
        while (!done) {
            for (int i = 0; i < kSlotCount; ++i) (void)engine.Table().CopyIndicator(i);
            engine.Scheduler().UpdateRunButtons();
            std::this_thread::yield();
        }
    });
    const bool finished = port.WaitDone(1);
    done = true;
    painter.join();
    ASSERT_TRUE(finished);

    std::set<int> serials;
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(engine.Table().CopyIndicator(i).topText, "Successful") << i;
        EXPECT_EQ(bench.Isp(ids[i])->Peek(0, image.size()), image);
        const auto sn = bench.Isp(ids[i])->Peek(0xFF86, 2);
        serials.insert(sn[0] << 8 | sn[1]);
    }
    EXPECT_EQ(serials.size(), 16u);
    EXPECT_EQ(engine.Counters().successCount, 16);
    EXPECT_EQ(port.Done().size(), 1u);
    EXPECT_EQ(port.Counters(), std::make_pair(std::string("16"), std::string("0")));
}
