// The simulated HID bus: an in-process backend whose devices are models.
//
// It is a backend like the real ones (tests, benchmarks and the demo use it
// through hid::Backend). On top it lets the owner plug and unplug models,
// inject faults, and read back every report a device saw.
#pragma once

#include "platform/clock.h"
#include "platform/hid/hid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

using PlugId = uint32_t;

// One collection a model exposes (lengths as in hid::CollectionInfo).
struct SimCollection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
};

class SimBus;

// A device model. The bus serialises calls into one model (one at a time per
// plugged device), so a model needs no lock of its own for bus calls.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    virtual uint16_t VendorId() const = 0;
    virtual uint16_t ProductId() const = 0;
    virtual std::vector<SimCollection> Collections() const = 0;
    // The model's real report descriptor, for transports that need one
    // (a kernel uhid device). Empty when the model has none.
    virtual std::vector<uint8_t> ReportDescriptor() const { return {}; }

    // A feature report sent on a handle of collection `collection` (index into
    // collections()), exactly as the caller passed it. Returns acceptance.
    virtual bool OnSetFeature(int collection, const uint8_t* data, size_t len) = 0;
    // A feature report fetched on collection `collection`: fill data (len bytes,
    // byte 0 preset by the caller). Returns whether the device answered.
    virtual bool OnGetFeature(int collection, uint8_t* data, size_t len) = 0;

    // Set by the bus when the model is plugged in; lets a model leave the bus
    // or plug in another model (re-enumeration) through bus.defer().
    void Attach(SimBus* bus, PlugId id) {
        bus_ = bus;
        plugId_ = id;
    }
    SimBus* Bus() const { return bus_; }
    PlugId Plug() const { return plugId_; }

private:
    SimBus* bus_ = nullptr;
    PlugId plugId_ = 0;
};

// One report as a device saw it.
struct Exchange {
    enum class Op { Set, Get };
    Op op = Op::Set;
    int collection = 0;
    std::vector<uint8_t> data;  // Set: as sent; Get: as returned to the caller
    bool accepted = false;
};

// What an injected fault does to one report.
enum class FaultAction {
    Pass,    // the model handles the report as usual
    Reject,  // the call fails; the model does not see the report
    Unplug,  // the device is unplugged before the report; the call fails
};

// Decides per report; `index` counts the device's reports from 1 (sets and
// gets together), `setIndex`/`getIndex` count each kind from 1.
struct FaultContext {
    Exchange::Op op;
    int collection;
    const uint8_t* data;
    size_t len;
    int index;
    int setIndex;
    int getIndex;
};
using FaultHook = std::function<FaultAction(const FaultContext&)>;

// Time one report takes on the wire; default: one 1 ms USB frame per 64 bytes
// or part of it, as a full-speed control transfer does.
using LatencyModel = std::function<platform::Duration(Exchange::Op, size_t len)>;
LatencyModel UsbFullSpeedLatency();
LatencyModel NoLatency();

// Time one open() takes, given how many collections are present; models what
// a platform pays to find a collection's node (none by default).
using OpenLatencyModel = std::function<platform::Duration(size_t presentCollections)>;

class SimBus : public hid::Backend, public std::enable_shared_from_this<SimBus> {
public:
    explicit SimBus(std::shared_ptr<platform::Clock> clock = platform::RealClock(),
                    LatencyModel latency = UsbFullSpeedLatency());
    ~SimBus() override;

    // hid::Backend
    std::vector<hid::CollectionInfo> ListCollections() override;
    std::unique_ptr<hid::Device> Open(const std::string& path, hid::Status* why = nullptr) override;
    std::unique_ptr<hid::HotplugMonitor> CreateMonitor(const std::string& source = {}) override;

    // Plugs a model in; every collection arrives (one event each). Returns
    // its plug id, which grows with every plug.
    PlugId Plug(const std::shared_ptr<DeviceModel>& model);
    // Unplugs a device; every collection is removed (one event each). Open
    // handles on it fail from then on. Returns false when it was not plugged.
    bool Unplug(PlugId id);
    bool IsPlugged(PlugId id) const;
    std::vector<PlugId> PluggedIds() const;
    std::shared_ptr<DeviceModel> Model(PlugId id) const;

    // Runs fn after the current report call returned, on the calling thread,
    // outside every lock. For models that re-enumerate (leave and come back).
    void Defer(std::function<void()> fn);

    // While one lives on a thread, what is deferred on that thread waits and
    // runs when the last one ends: a transport answers a report before the
    // plug changes the report caused.
    class DeferScope {
    public:
        DeferScope();
        ~DeferScope();
        DeferScope(const DeferScope&) = delete;
        DeferScope& operator=(const DeferScope&) = delete;
    };

    void SetFault(PlugId id, FaultHook hook);
    void SetLatency(LatencyModel latency);
    void SetLatency(PlugId id, LatencyModel latency);
    // Every open() sleeps this long on the bus's clock, also one that fails.
    void SetOpenLatency(OpenLatencyModel latency);

    // Every report the device saw since it was plugged, in order. Also
    // available after unplugging.
    std::vector<Exchange> Record(PlugId id) const;
    void ClearRecord(PlugId id);
    // Off: no report is recorded from then on. For long runs that never look
    // at the record: it grows with every report.
    void SetRecording(bool on) { recording_ = on; }

    // Collection path of a plugged device (what listCollections reports).
    std::string PathOf(PlugId id, int collection) const;

    platform::Clock& Clock() { return *clock_; }

private:
    friend class SimDevice;
    struct Plugged;
    hid::Status Transfer(PlugId id, int collection, Exchange::Op op, uint8_t* data, size_t len);
    void Publish(const hid::HotplugEvent& event);
    static void RunDeferred();

    std::shared_ptr<platform::Clock> clock_;
    mutable std::mutex mutex_;
    LatencyModel latency_;
    OpenLatencyModel openLatency_;
    PlugId nextId_ = 1;
    std::map<PlugId, std::shared_ptr<Plugged>> devices_;  // plugged and unplugged
    std::vector<std::weak_ptr<class SimMonitor>> monitors_;
    uintptr_t nextHandle_ = 1;
    std::atomic<bool> recording_{true};
};

}  // namespace sim
