/*
 * Simulates a HID bus in memory: device models are plugged in, listed, opened by path and sent
 * feature reports, while monitors hear of arrivals and removals. An opened device only holds the
 * bus weakly and passes its reports to Transfer, which asks the fault hook, calls the model,
 * records the exchange and sleeps for the simulated wire time. The bus's mutex_ guards the tables,
 * and each device's modelMutex guards its model calls and record. Callbacks to monitors and
 * deferred work run after these locks are released.
 */
#include "sim/bus/sim_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
// How many transfers and DeferScopes are open on this thread. Above zero, Defer queues its work
// instead of running it.
thread_local int callDepth = 0;
// A plain pointer, freed by hand: mingw-w64 may free thread_local storage
// before it runs thread_local destructors (a crash at thread exit under
// Windows), so no thread_local here may have a destructor.
thread_local std::vector<std::function<void()>>* deferred = nullptr;
}  // namespace

// Charges 1000 ticks of the duration for each started block of 64 bytes, and at least one block:
// 64 bytes cost 1000, 65 bytes cost 2000 and an empty report still costs 1000.
LatencyModel UsbFullSpeedLatency() {
    return [](Exchange::Op, size_t len) {
        const int64_t frames = static_cast<int64_t>((len + 63) / 64);
        return platform::Duration(std::max<int64_t>(frames, 1) * 1000);
    };
}

LatencyModel NoLatency() {
    return [](Exchange::Op, size_t) { return platform::Duration(0); };
}

// One device, present or gone. Unplug only clears `present`, so the record and the model can still
// be asked for afterwards. The bus's mutex_ guards `present`; modelMutex guards the hook, the
// latency, the record and the counters. It is held by shared_ptr so that a transfer can go on
// using it after letting go of mutex_.
struct SimBus::Plugged {
    PlugId id = 0;
    std::shared_ptr<DeviceModel> model;
    std::vector<hid::CollectionInfo> infos;
    bool present = true;
    std::mutex modelMutex;  // one report at a time per device
    FaultHook fault;
    LatencyModel latency;  // empty: the bus's
    std::vector<Exchange> record;
    int reports = 0, sets = 0, gets = 0;
};

// Queues events until the reader collects them. The wakeup only says that there is something to
// take; events pushed before one is set wait in the queue without a call.
class SimMonitor : public hid::HotplugMonitor {
public:
    void SetWakeup(std::function<void()> wakeup) override {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeup_ = std::move(wakeup);
    }
    std::vector<hid::HotplugEvent> TakeEvents() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<hid::HotplugEvent> out;
        out.swap(queue_);
        return out;
    }
    void Push(const hid::HotplugEvent& event) {
        // The callback is copied under the lock and called outside it, so it may itself call
        // TakeEvents or SetWakeup without deadlock.
        std::function<void()> wakeup;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(event);
            wakeup = wakeup_;
        }
        if (wakeup) wakeup();
    }

private:
    std::mutex mutex_;
    std::vector<hid::HotplugEvent> queue_;
    std::function<void()> wakeup_;
};

// An open handle to one collection. It names its device by plug id, and Plug gives a new id each
// time, so a handle from before an unplug keeps answering ENODEV even when the same model is
// plugged in again.
class SimDevice : public hid::Device {
public:
    SimDevice(std::weak_ptr<SimBus> bus, PlugId id, int collection, hid::CollectionInfo info, uintptr_t handle)
        : bus_(std::move(bus)), id_(id), collection_(collection), info_(std::move(info)), handle_(handle) {}
    const hid::CollectionInfo& Info() const override { return info_; }
    hid::Status SetFeature(const uint8_t* data, size_t len) override {
        // Holding the shared_ptr keeps the bus alive until the transfer has returned.
        auto bus = bus_.lock();
        if (!data || len == 0) return hid::Status::FromErrno(EINVAL, "set feature: empty report");
        if (!bus) return hid::Status::FromErrno(ENODEV, "set feature");
        return bus->Transfer(id_, collection_, Exchange::Op::Set, const_cast<uint8_t*>(data), len);
    }
    hid::Status GetFeature(uint8_t* data, size_t len) override {
        auto bus = bus_.lock();
        if (!data || len == 0) return hid::Status::FromErrno(EINVAL, "get feature: empty report");
        if (!bus) return hid::Status::FromErrno(ENODEV, "get feature");
        return bus->Transfer(id_, collection_, Exchange::Op::Get, data, len);
    }
    uintptr_t HandleValue() const override { return handle_; }

private:
    std::weak_ptr<SimBus> bus_;
    PlugId id_;
    int collection_;
    hid::CollectionInfo info_;
    uintptr_t handle_;
};

SimBus::SimBus(std::shared_ptr<platform::Clock> clock, LatencyModel latency)
    : clock_(std::move(clock)), latency_(std::move(latency)) {}

SimBus::~SimBus() = default;

// The collection index counts from 0, although the path text numbers from 01. A device that was
// unplugged still has its paths; an unknown id or index gives an empty string.
std::string SimBus::PathOf(PlugId id, int collection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end() || collection < 0 || collection >= static_cast<int>(it->second->infos.size())) return {};
    return it->second->infos[collection].path;
}

std::vector<hid::CollectionInfo> SimBus::ListCollections() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<hid::CollectionInfo> out;
    for (auto& [id, dev] : devices_)
        if (dev->present) out.insert(out.end(), dev->infos.begin(), dev->infos.end());
    return out;
}

std::unique_ptr<hid::Device> SimBus::Open(const std::string& path, hid::Status* why) {
    std::unique_ptr<hid::Device> device;
    platform::Duration cost{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts the collections of all present devices as input for the open latency, which is
        // why the outer loop goes on after a match.
        size_t present = 0;
        for (auto& [id, dev] : devices_) {
            if (!dev->present) continue;
            present += dev->infos.size();
            // weak_from_this needs the bus to be owned by a shared_ptr; otherwise the device would
            // hold an empty reference and each transfer would end in ENODEV.
            for (size_t c = 0; c < dev->infos.size() && !device; ++c)
                if (dev->infos[c].path == path)
                    device = std::make_unique<SimDevice>(weak_from_this(), id, static_cast<int>(c), dev->infos[c],
                                                         nextHandle_++);
        }
        if (openLatency_) cost = openLatency_(present);
    }
    // Slept without mutex_, so other threads can use the bus meanwhile. A failed open pays the
    // same cost.
    if (cost.count() > 0) clock_->SleepFor(cost);
    if (!device && why) *why = hid::Status::FromErrno(ENOENT, "open " + path);
    return device;
}

std::unique_ptr<hid::HotplugMonitor> SimBus::CreateMonitor(const std::string&) {
    auto monitor = std::make_shared<SimMonitor>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        monitors_.push_back(monitor);
    }
    // The caller owns the monitor; the bus only keeps a weak reference.
    struct Owner : hid::HotplugMonitor {
        std::shared_ptr<SimMonitor> m;
        void SetWakeup(std::function<void()> w) override { m->SetWakeup(std::move(w)); }
        std::vector<hid::HotplugEvent> TakeEvents() override { return m->TakeEvents(); }
    };
    auto owner = std::make_unique<Owner>();
    owner->m = monitor;
    return owner;
}

// Gathers the monitors still alive and drops the expired ones under the lock, then pushes outside
// it, so that a wakeup may call back into the bus. The shared_ptrs in `live` keep each monitor
// valid until its push is done.
void SimBus::Publish(const hid::HotplugEvent& event) {
    std::vector<std::shared_ptr<SimMonitor>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = monitors_.begin(); it != monitors_.end();) {
            if (auto m = it->lock()) {
                live.push_back(m);
                ++it;
            } else {
                it = monitors_.erase(it);
            }
        }
    }
    for (auto& m : live) m->Push(event);
}

// The order matters: the device is entered in the table, then attached to its model, and only then
// announced, so whoever opens a path on its arrival event finds it. One event goes out for each
// collection.
PlugId SimBus::Plug(const std::shared_ptr<DeviceModel>& model) {
    auto dev = std::make_shared<Plugged>();
    dev->model = model;
    std::vector<hid::HotplugEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dev->id = nextId_++;
        // The model is asked for its collections and ids under mutex_, so these methods must not
        // call back into a bus method that locks it.
        const auto cols = model->Collections();
        for (size_t c = 0; c < cols.size(); ++c) {
            char path[96];
            // Shaped like a Windows HID interface path so that identifier
            // searches ("VID_xxxx&PID_xxxx") work on it as on the real thing.
            std::snprintf(path, sizeof path, "sim:hid#vid_%04x&pid_%04x&col%02zu#%08x", model->VendorId(),
                          model->ProductId(), c + 1, dev->id);
            // The plug id at the end keeps paths unique: vendor 0x1234, product 0xABCD, first
            // collection, plug id 5 gives "sim:hid#vid_1234&pid_abcd&col01#00000005".
            hid::CollectionInfo info;
            info.path = path;
            info.vendorId = model->VendorId();
            info.productId = model->ProductId();
            info.usagePage = cols[c].usagePage;
            info.usage = cols[c].usage;
            info.inputReportLength = cols[c].inputReportLength;
            info.outputReportLength = cols[c].outputReportLength;
            info.featureReportLength = cols[c].featureReportLength;
            dev->infos.push_back(info);
            events.push_back({hid::HotplugEvent::Kind::Arrival, info.path, info.vendorId, info.productId});
        }
        devices_[dev->id] = dev;
    }
    model->Attach(this, dev->id);
    for (auto& e : events) Publish(e);
    return dev->id;
}

// Returns true only for the call that takes the device off; a second call finds `present` cleared
// and sends no events. A transfer already past its check of `present` still runs to its end.
bool SimBus::Unplug(PlugId id) {
    std::vector<hid::HotplugEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end() || !it->second->present) return false;
        it->second->present = false;
        for (auto& info : it->second->infos)
            events.push_back({hid::HotplugEvent::Kind::Removal, info.path, info.vendorId, info.productId});
    }
    for (auto& e : events) Publish(e);
    return true;
}

bool SimBus::IsPlugged(PlugId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    return it != devices_.end() && it->second->present;
}

std::vector<PlugId> SimBus::PluggedIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PlugId> out;
    for (auto& [id, dev] : devices_)
        if (dev->present) out.push_back(id);
    return out;
}

std::shared_ptr<DeviceModel> SimBus::Model(PlugId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second->model;
}

// Lets a model put off work that must not run inside its own report handler, where modelMutex is
// held. Outside any transfer or scope the work runs at once, on the calling thread.
void SimBus::Defer(std::function<void()> fn) {
    if (callDepth > 0) {
        if (!deferred) deferred = new std::vector<std::function<void()>>();
        deferred->push_back(std::move(fn));
    } else {
        fn();
    }
}

SimBus::DeferScope::DeferScope() { ++callDepth; }

SimBus::DeferScope::~DeferScope() {
    // Only the outermost scope on the thread runs the queue; an inner one leaves it to those
    // around it.
    if (--callDepth == 0) RunDeferred();
}

void SimBus::RunDeferred() {
    while (deferred) {
        // The list is detached before it runs, so work that causes further deferrals fills a new
        // list rather than growing the one being walked. The loop then picks up whatever is left.
        std::unique_ptr<std::vector<std::function<void()>>> fns(deferred);
        deferred = nullptr;
        for (auto& fn : *fns) fn();
    }
}

void SimBus::SetFault(PlugId id, FaultHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it != devices_.end()) {
        // The lock order is mutex_ first, then modelMutex. Code that runs under modelMutex, such
        // as a fault hook, must not take mutex_, or the two can deadlock.
        std::lock_guard<std::mutex> devLock(it->second->modelMutex);
        it->second->fault = std::move(hook);
    }
}

void SimBus::SetLatency(LatencyModel latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = std::move(latency);
}

void SimBus::SetOpenLatency(OpenLatencyModel latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    openLatency_ = std::move(latency);
}

// An empty model puts the device back on the bus's latency.
void SimBus::SetLatency(PlugId id, LatencyModel latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it != devices_.end()) {
        std::lock_guard<std::mutex> devLock(it->second->modelMutex);
        it->second->latency = std::move(latency);
    }
}

std::vector<Exchange> SimBus::Record(PlugId id) const {
    std::shared_ptr<Plugged> dev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end()) return {};
        // Taking a reference lets mutex_ go before the wait for modelMutex, so a report in
        // progress does not hold up the rest of the bus through this call.
        dev = it->second;
    }
    std::lock_guard<std::mutex> devLock(dev->modelMutex);
    return dev->record;
}

void SimBus::ClearRecord(PlugId id) {
    std::shared_ptr<Plugged> dev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end()) return;
        dev = it->second;
    }
    std::lock_guard<std::mutex> devLock(dev->modelMutex);
    dev->record.clear();
}

hid::Status SimBus::Transfer(PlugId id, int collection, Exchange::Op op, uint8_t* data, size_t len) {
    // Failures read as the Linux backend's do: a device that left answers
    // ENODEV, a report it rejects (a stalled control transfer) EPIPE.
    const char* call = op == Exchange::Op::Set ? "set feature" : "get feature";
    std::shared_ptr<Plugged> dev;
    LatencyModel busLatency;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end() || !it->second->present) return hid::Status::FromErrno(ENODEV, call);
        dev = it->second;
        // Copied under the lock, so SetLatency may replace the bus's model while this transfer
        // runs.
        busLatency = latency_;
    }

    bool accepted = false;
    bool unplugNow = false;
    platform::Duration wire{0};
    // Raised before the hook and the model run, so that what they pass to Defer waits until
    // modelMutex is released.
    ++callDepth;
    {
        std::lock_guard<std::mutex> devLock(dev->modelMutex);
        // Counted before the hook is asked, so it sees numbers from 1 that include the current
        // report: after a set and a get, a second get shows reports 3, sets 1, gets 2.
        ++dev->reports;
        op == Exchange::Op::Set ? ++dev->sets : ++dev->gets;
        // Only Pass reaches the model. Any other action leaves `accepted` false, which ends as
        // EPIPE, or as ENODEV for Unplug.
        FaultAction action = FaultAction::Pass;
        if (dev->fault)
            action = dev->fault(FaultContext{op, collection, data, len, dev->reports, dev->sets, dev->gets});
        const auto& latency = dev->latency ? dev->latency : busLatency;
        if (latency) wire = latency(op, len);
        if (action == FaultAction::Pass) {
            accepted = op == Exchange::Op::Set ? dev->model->OnSetFeature(collection, data, len)
                                               : dev->model->OnGetFeature(collection, data, len);
        } else if (action == FaultAction::Unplug) {
            // Only noted here: Unplug takes mutex_ and notifies monitors, so it has to wait until
            // modelMutex is released.
            unplugNow = true;
        }
        if (recording_) {
            Exchange ex;
            ex.op = op;
            ex.collection = collection;
            ex.accepted = accepted;
            // A refused get has no answer to keep, so it is recorded without data; a refused set
            // keeps the bytes that were sent.
            if (op == Exchange::Op::Set || accepted) ex.data.assign(data, data + len);
            dev->record.push_back(std::move(ex));
        }
    }
    --callDepth;
    if (unplugNow) {
        Unplug(id);
        delete deferred;
        deferred = nullptr;
        return hid::Status::FromErrno(ENODEV, call);
    }
    // The transfer takes its time on the wire whether or not it succeeds.
    if (wire.count() > 0) clock_->SleepFor(wire);
    // Runs after the sleep, so deferred effects appear once the report's wire time is over, and
    // for rejected reports too. Inside a DeferScope they wait for the scope to end.
    if (callDepth == 0) RunDeferred();
    if (!accepted) return hid::Status::FromErrno(EPIPE, call);
    return {};
}

}  // namespace sim
