// A bench of simulated mice on one SimBus, for tests, benchmarks and the demo.
#pragma once

#include "platform/clock.h"
#include "sim/bus/sim_bus.h"
#include "sim/mouse/app_mouse.h"
#include "sim/mouse/isp_mouse.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

class SimulatedBench {
public:
    explicit SimulatedBench(std::shared_ptr<platform::Clock> clock = platform::RealClock(),
                            sim::LatencyModel latency = sim::UsbFullSpeedLatency());

    const std::shared_ptr<sim::SimBus>& Bus() const { return bus_; }
    platform::Clock& Clock() const { return *clock_; }

    // Plugs one mouse in ISP mode; returns its plug id.
    sim::PlugId PlugIsp(const IspMouseOptions& options = {});
    // Plugs one mouse in application mode; once it switches, ispOf() tells
    // the plug id of the ISP-mode device it became.
    sim::PlugId PlugApp(const AppMouseOptions& options = {});
    // Plugs n mice, all in one mode, with the given times-left count.
    std::vector<sim::PlugId> PlugMany(int n, bool applicationMode, int timesLeft = 8);

    // The ISP-mode model behind a plug id (an ISP plug, or an application
    // plug that has switched); nullptr otherwise.
    std::shared_ptr<IspMouse> Isp(sim::PlugId id) const;
    // For an application-mode plug: the ISP-mode plug it became, 0 until then.
    sim::PlugId IspOf(sim::PlugId appId) const;
    std::shared_ptr<AppMouse> App(sim::PlugId id) const;

    bool Unplug(sim::PlugId id) { return bus_->Unplug(id); }
    // Takes an ISP-mode device out and puts the same one (its memory kept)
    // in again; returns its new plug id, 0 when no such device was plugged.
    sim::PlugId Replug(sim::PlugId id);

private:
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<sim::SimBus> bus_;
    mutable std::mutex mutex_;
    std::map<sim::PlugId, std::shared_ptr<IspMouse>> isps_;
    std::map<sim::PlugId, std::shared_ptr<AppMouse>> apps_;
    std::map<sim::PlugId, sim::PlugId> switched_;
};

}  // namespace sim
