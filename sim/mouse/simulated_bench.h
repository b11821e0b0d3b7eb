// A bench of simulated mice on one SimBus, for tests, benchmarks and the demo.
#pragma once

#include "platform/clock.h"
#include "platform/hid/sim/sim_bus.h"
#include "sim/mouse/app_mouse.h"
#include "sim/mouse/isp_mouse.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace devsim {

class SimulatedBench {
public:
    explicit SimulatedBench(std::shared_ptr<platform::Clock> clock = platform::realClock(),
                            hid::sim::LatencyModel latency = hid::sim::usbFullSpeedLatency());

    const std::shared_ptr<hid::sim::SimBus>& bus() const { return bus_; }
    platform::Clock& clock() const { return *clock_; }

    // Plugs one mouse in ISP mode; returns its plug id.
    hid::sim::PlugId plugIsp(const IspMouseOptions& options = {});
    // Plugs one mouse in application mode; once it switches, ispOf() tells
    // the plug id of the ISP-mode device it became.
    hid::sim::PlugId plugApp(const AppMouseOptions& options = {});
    // Plugs n mice, all in one mode, with the given times-left count.
    std::vector<hid::sim::PlugId> plugMany(int n, bool applicationMode, int timesLeft = 8);

    // The ISP-mode model behind a plug id (an ISP plug, or an application
    // plug that has switched); nullptr otherwise.
    std::shared_ptr<IspMouse> isp(hid::sim::PlugId id) const;
    // For an application-mode plug: the ISP-mode plug it became, 0 until then.
    hid::sim::PlugId ispOf(hid::sim::PlugId appId) const;
    std::shared_ptr<AppMouse> app(hid::sim::PlugId id) const;

    bool unplug(hid::sim::PlugId id) { return bus_->unplug(id); }

private:
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<hid::sim::SimBus> bus_;
    mutable std::mutex mutex_;
    std::map<hid::sim::PlugId, std::shared_ptr<IspMouse>> isps_;
    std::map<hid::sim::PlugId, std::shared_ptr<AppMouse>> apps_;
    std::map<hid::sim::PlugId, hid::sim::PlugId> switched_;
};

}  // namespace devsim
