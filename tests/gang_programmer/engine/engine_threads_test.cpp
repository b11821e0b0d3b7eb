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
    platform::Duration now() override { return platform::RealClock()->now() * 100; }
    void sleepFor(platform::Duration d) override { platform::RealClock()->sleepFor(d / 100); }
};
}  // namespace

TEST(EngineThreads, SixteenSlotsWithRealWaits) {
    auto clock = std::make_shared<ScaledClock>();
    sim::SimulatedBench bench(clock, sim::UsbFullSpeedLatency());
    RecordingPort port;
    ProductionSettings settings;
    TempFirmware firmware;
    settings.firmwarePath = firmware.hexPath();
    const Bytes image = Pattern(14336);
    firmware.writeImage(image);

    Catalogue catalogue;
    SlotView view(catalogue, port);
    SlotEngine engine(bench.bus(), clock, view, settings);
    view.Attach(engine.table());
    port.table = &engine.table();
    engine.SeedSerials(1);
    engine.CreateSlotWorkers();
    const auto ids = bench.plugMany(16, false);
    engine.InitialEnumeration();
    engine.BindArrivedDevices();

    // The window thread keeps painting, clicking and refreshing while the
    // workers run.
    {
        // As in virtual time: no run may settle before the last start.
        std::lock_guard<SlotLock> lock(engine.table().slotLock);
        engine.StartAll();
    }
    std::atomic<bool> done{false};
    std::thread painter([&] {
        while (!done) {
            for (int i = 0; i < SlotCount; ++i) (void)engine.table().CopyIndicator(i);
            engine.scheduler().UpdateRunButtons();
            std::this_thread::yield();
        }
    });
    const bool finished = port.waitDone(1);
    done = true;
    painter.join();
    ASSERT_TRUE(finished);

    std::set<int> serials;
    for (int i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(engine.table().CopyIndicator(i).topText, "Successful") << i;
        EXPECT_EQ(bench.isp(ids[i])->peek(0, image.size()), image);
        const auto sn = bench.isp(ids[i])->peek(0xFF86, 2);
        serials.insert(sn[0] << 8 | sn[1]);
    }
    EXPECT_EQ(serials.size(), 16u);
    EXPECT_EQ(engine.counters().successCount, 16);
    EXPECT_EQ(port.done().size(), 1u);
    EXPECT_EQ(port.counters(), std::make_pair(std::string("16"), std::string("0")));
}
