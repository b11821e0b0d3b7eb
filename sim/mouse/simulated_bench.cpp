/*
 * Keeps simulated mice on one bus and finds their models by plug id. Plugging hands a model to the
 * bus first and records it afterwards; a mouse that switches mode adds its ISP model, and the link
 * between the two ids, through a callback. One mutex guards the maps and is not held during calls
 * into the bus.
 */
#include "sim/mouse/simulated_bench.h"

namespace sim {

SimulatedBench::SimulatedBench(std::shared_ptr<platform::Clock> clock, sim::LatencyModel latency)
    : clock_(std::move(clock)), bus_(std::make_shared<sim::SimBus>(clock_, std::move(latency))) {}

sim::PlugId SimulatedBench::PlugIsp(const IspMouseOptions& options) {
    auto model = std::make_shared<IspMouse>(options);
    const sim::PlugId id = bus_->Plug(model);
    std::lock_guard<std::mutex> lock(mutex_);
    isps_[id] = model;
    return id;
}

// The callback keeps a pointer to the bench, so the bench must still exist whenever a mouse
// switches.
sim::PlugId SimulatedBench::PlugApp(const AppMouseOptions& options) {
    // The model names its own plug id: another thread may switch it to ISP
    // mode before plug() has even returned here.
    auto model =
        std::make_shared<AppMouse>(options, [this](sim::PlugId app, sim::PlugId isp, std::shared_ptr<IspMouse> m) {
            std::lock_guard<std::mutex> lock(mutex_);
            isps_[isp] = std::move(m);
            switched_[app] = isp;
        });
    const sim::PlugId id = bus_->Plug(model);
    std::lock_guard<std::mutex> lock(mutex_);
    apps_[id] = model;
    return id;
}

std::vector<sim::PlugId> SimulatedBench::PlugMany(int n, bool applicationMode, int timesLeft) {
    std::vector<sim::PlugId> ids;
    for (int i = 0; i < n; ++i) {
        if (applicationMode) {
            AppMouseOptions options;
            options.isp.timesLeft = timesLeft;
            ids.push_back(PlugApp(options));
        } else {
            IspMouseOptions options;
            options.timesLeft = timesLeft;
            ids.push_back(PlugIsp(options));
        }
    }
    return ids;
}

sim::PlugId SimulatedBench::Replug(sim::PlugId id) {
    const auto model = std::dynamic_pointer_cast<IspMouse>(bus_->Model(id));
    // An application-mode model fails the cast and stays plugged. Unplugging comes first, so the
    // same model is not on the bus under two ids.
    if (!model || !bus_->Unplug(id)) return 0;
    const sim::PlugId again = bus_->Plug(model);
    std::lock_guard<std::mutex> lock(mutex_);
    isps_[again] = model;
    return again;
}

std::shared_ptr<IspMouse> SimulatedBench::Isp(sim::PlugId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An application id is first turned into its ISP id. Entries stay after an unplug, so a test
    // can still inspect the model.
    auto s = switched_.find(id);
    if (s != switched_.end()) id = s->second;
    auto it = isps_.find(id);
    return it == isps_.end() ? nullptr : it->second;
}

sim::PlugId SimulatedBench::IspOf(sim::PlugId appId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = switched_.find(appId);
    return it == switched_.end() ? 0 : it->second;
}

std::shared_ptr<AppMouse> SimulatedBench::App(sim::PlugId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = apps_.find(id);
    return it == apps_.end() ? nullptr : it->second;
}

}  // namespace sim
