// The HID layer: the one way both programs reach HID devices.
//
// One public header fronts one backend per platform (Linux hidraw + libudev,
// Windows SetupAPI + hid.dll) and the in-process simulated bus. Callers never
// know which one they talk to.
//
// Feature reports: byte 0 of every buffer is the report id, also for devices
// that use no report ids (then it is 0). Lengths count that byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hid {

// What a HID call came to: ok, or the OS error code (errno on Linux,
// GetLastError() on Windows; 0 where the layer itself refused) with a short
// message that names the call ("ioctl HIDIOCSFEATURE: Broken pipe"). Callers
// that add what they were doing use WithContext ("erase request: ...").
class Status {
public:
    Status() = default;  // ok
    static Status Failed(int osError, std::string message) { return Status(osError, std::move(message)); }
    // errno-style code, the message naming the call and the system's text.
    static Status FromErrno(int osError, std::string_view call);

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    int OsError() const { return osError_; }
    const std::string& Message() const { return message_; }  // empty when ok
    // The same failure with "context: " in front; ok stays ok.
    Status WithContext(std::string_view context) const;

private:
    Status(int osError, std::string message) : failed_(true), osError_(osError), message_(std::move(message)) {}
    bool failed_ = false;
    int osError_ = 0;
    std::string message_;
};

// One HID top-level collection as the platform lists it.
// Report lengths have the meaning of the Windows capability record: the longest
// report of that kind in the collection plus one byte for the report id (the
// byte is counted even when the device uses no report ids); 0 when the
// collection has no report of that kind.
struct CollectionInfo {
    std::string path;  // unique to one collection of one plug-in of one device
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
};

// An open collection. Closing is destruction. Several Devices may be open on
// one collection at once. One Device may be used by one thread at a time;
// different Devices (even on the same collection) from different threads.
class Device {
public:
    virtual ~Device() = default;

    // Identity and capabilities of the collection this handle was opened on.
    virtual const CollectionInfo& Info() const = 0;

    // Sends one feature report: data[0] is the report id, len counts it.
    // Ok when the device accepted the report. The buffer is not changed. A
    // failure (device gone, rejected, len 0) carries the OS reason.
    virtual Status SetFeature(const uint8_t* data, size_t len) = 0;

    // Fetches one feature report into data (len bytes, data[0] preset by the
    // caller to the report id). Ok when the device answered; the buffer then
    // holds the report id and the report's bytes, up to len. On a failure
    // (with its OS reason) the buffer may be partly changed.
    virtual Status GetFeature(uint8_t* data, size_t len) = 0;

    // A number that tells handles apart in logs; never 0.
    virtual uintptr_t HandleValue() const = 0;
};

// A device's vendor and product ids, for listings of some devices only.
struct DeviceIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

struct HotplugEvent {
    enum class Kind { Arrival, Removal };
    Kind kind = Kind::Arrival;
    std::string path;  // the collection's path, as listCollections gives it
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Hears arrivals and removals of HID collections. It only queues events; the
// owner drains them on its own thread with takeEvents().
class HotplugMonitor {
public:
    virtual ~HotplugMonitor() = default;

    // Called from any thread (the backend's) after new events were queued.
    // Set it once, before events are expected. May be left empty when the
    // owner watches pollFd() instead.
    virtual void SetWakeup(std::function<void()> wakeup) = 0;

    // A descriptor that polls readable while events may be pending, for event
    // loops that watch descriptors; -1 when the backend has none.
    virtual int PollFd() const { return -1; }

    // Returns and removes every queued event, oldest first. Never blocks.
    virtual std::vector<HotplugEvent> TakeEvents() = 0;
};

// One HID backend. All calls are thread-safe.
class Backend {
public:
    virtual ~Backend() = default;

    // Every present collection, in a stable order in which the collections of
    // one device follow each other in descriptor order. Empty on failure.
    virtual std::vector<CollectionInfo> ListCollections() = 0;

    // The present collections of the devices with one of these ids, as
    // listCollections() gives them and in its order. Backends that tell a
    // device's ids from its name (the Windows interface path, the Linux HID
    // device name) neither open nor read the collections of other devices,
    // so this costs little where many other HID devices are present. This
    // default filters listCollections().
    virtual std::vector<CollectionInfo> ListCollectionsOf(const std::vector<DeviceIds>& ids) {
        std::vector<CollectionInfo> out;
        for (auto& c : ListCollections())
            for (const DeviceIds& d : ids)
                if (c.vendorId == d.vendorId && c.productId == d.productId) {
                    out.push_back(std::move(c));
                    break;
                }
        return out;
    }

    // Opens a collection by its path. nullptr when it is not present or
    // cannot be opened; then *why (when given) says why.
    virtual std::unique_ptr<Device> Open(const std::string& path, Status* why = nullptr) = 0;

    // Starts listening for hot-plug events. `source` names the event source
    // where the platform has a choice (libudev: "udev" normally, "kernel"
    // where no udevd runs); empty means the platform's usual one. nullptr
    // when the monitor cannot be set up.
    virtual std::unique_ptr<HotplugMonitor> CreateMonitor(const std::string& source = {}) = 0;
};

// The platform's real backend (Linux: hidraw + libudev; Windows: SetupAPI).
std::shared_ptr<Backend> CreateSystemBackend();

}  // namespace hid
