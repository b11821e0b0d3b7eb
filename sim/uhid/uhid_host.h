// Serves simulated device models as kernel uhid devices (Linux only).
//
// The same models that answer on the in-process bus answer the kernel here:
// each plugged model becomes a /dev/uhid device created with the model's
// real report descriptor (UHID_CREATE2, bus USB), so hid-core, hidraw and
// libudev see it as hardware and the real Linux backend talks to it.
//
// How it hangs together. The host owns a SimBus (no latency) and plugs the
// models into it. That keeps every model contract unchanged: a model that
// re-enumerates (the application-mode mouse leaving and plugging its ISP-mode
// self through bus()->defer()) works as on the in-process bus, and the bus's
// fault hooks and per-device records apply to uhid traffic too. The host
// listens to the bus's hot-plug events: an arrival creates the uhid device, a
// removal destroys it (the kernel's unplug). Kernel requests are forwarded
// through a bus handle of the right collection, so they count as the device's
// reports in the record.
//
// Threads. Each device has a thread of its own that answers UHID_GET_REPORT
// and UHID_SET_REPORT by calling the model, as real devices answer
// independently of each other. One loop thread follows the bus's hot-plug
// events, and one more carries out the plug changes (UHID_CREATE2,
// UHID_DESTROY) in order. They are kept apart because the kernel (6.1) holds
// one lock for every hidraw node while a feature request waits for its
// answer, and a destroy waits for that lock: a thread that destroyed one
// device and answered another could deadlock until the kernel's 5 s time-out.
// A request is answered before any plug change it caused is carried out, so
// the enter-ISP request is acknowledged before the device leaves. Keep the
// bus's latency at zero: a model call that sleeps stalls its device.
//
// Report routing. The kernel names only the report id, so a report goes to
// the collection whose descriptor declares that feature report id (the first
// one; a device-wide fallback is collection 0). UHID_GET_REPORT carries no
// length: the model is asked for the length the descriptor declares for the
// id (id byte included), with byte 0 preset to the id and the rest zero; the
// host's caller's preset bytes never reach the device, as on USB.
#pragma once

#include "sim/bus/sim_bus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class UhidHost {
public:
    struct Options {
        std::string uhidPath = "/dev/uhid";
        // The report descriptor to create a model's device with; by default
        // the model's own. A model without one cannot be served.
        std::function<std::vector<uint8_t>(const sim::DeviceModel&)> descriptorFor;
        // The kernel's device name is this prefix and "VVVV:PPPP".
        std::string namePrefix = "devsim";
    };

    UhidHost();
    explicit UhidHost(Options options);
    // Destroys every device and stops the loop.
    ~UhidHost();
    UhidHost(const UhidHost&) = delete;
    UhidHost& operator=(const UhidHost&) = delete;

    // Whether /dev/uhid can be opened here (module loaded, permission).
    static bool Available(const std::string& uhidPath = "/dev/uhid");

    // Plugs a model; its kernel device is created by the loop soon after.
    // Returns the model's plug id on the bus.
    sim::PlugId Plug(const std::shared_ptr<sim::DeviceModel>& model);
    // Unplugs a device; the kernel device is destroyed by the loop soon after.
    bool Unplug(sim::PlugId id);

    // Returns once every plug change made before the call was carried out
    // (devices created with UHID_CREATE2 or destroyed). The kernel adds
    // the hidraw node of a created device on its own time after that.
    void Sync();

    // Whether the device's uhid device exists (created and not destroyed).
    bool IsCreated(sim::PlugId id) const;
    // Plug ids whose kernel device could not be created, with the reason.
    std::vector<std::string> Errors() const;

    // The bus behind the devices: fault hooks, records, models.
    sim::SimBus& Bus() { return *bus_; }
    std::shared_ptr<sim::SimBus> SharedBus() { return bus_; }

private:
    struct Impl;
    std::shared_ptr<sim::SimBus> bus_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
