#include "platform/hid/linux/hidraw_backend.h"

#include "platform/hid/descriptor.h"
#include "platform/hid/linux/fd_watcher.h"
#include "platform/hid/linux/hidraw_names.h"
#include "platform/hid/linux/hidraw_sysfs.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hid {
namespace hidraw {
namespace {

// ---- small RAII wrappers for libudev (the hot-plug monitor) ----------------

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int IoctlRetry(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string OrEmpty(const char* s) { return s ? std::string(s) : std::string(); }

// ---- what we know about each HID device ------------------------------------

// The node's report descriptor through the ioctl, for when sysfs cannot give it.
std::optional<std::vector<uint8_t>> ReadDescriptorIoctl(const std::string& devNode) {
    Fd fd(::open(devNode.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0) return std::nullopt;
    int size = 0;
    if (IoctlRetry(fd.Get(), HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return std::nullopt;
    hidraw_report_descriptor rd{};
    rd.size = static_cast<uint32_t>(size);
    if (IoctlRetry(fd.Get(), HIDIOCGRDESC, &rd) < 0) return std::nullopt;
    return std::vector<uint8_t>(rd.value, rd.value + size);
}

// The node's top-level collections as the layer lists them.
std::vector<CollectionInfo> CollectionsOf(const std::string& sysName, const HidSysName& ids,
                                          const std::optional<ReportDescriptor>& descriptor) {
    std::vector<CollectionInfo> out;
    auto base = [&](int index) {
        CollectionInfo c;
        c.path = CollectionPath(sysName, index);
        c.vendorId = ids.vendorId;
        c.productId = ids.productId;
        return c;
    };
    if (!descriptor) {
        out.push_back(base(1));
        return out;
    }
    int index = 1;
    for (const auto& tlc : descriptor->collections) {
        CollectionInfo c = base(index++);
        c.usagePage = tlc.usagePage;
        c.usage = tlc.usage;
        c.inputReportLength = tlc.inputReportLength;
        c.outputReportLength = tlc.outputReportLength;
        c.featureReportLength = tlc.featureReportLength;
        out.push_back(std::move(c));
    }
    return out;
}

// One HID device (one plug-in) as far as we have read it. A HID device name
// is never reused and a device keeps its descriptor and its hidraw node for
// its whole life, so an entry, once its descriptor was read, stays true.
struct NodeEntry {
    std::string node;  // its hidraw node, "hidraw3"
    std::optional<ReportDescriptor> descriptor;
    std::vector<CollectionInfo> collections;
    bool read = false;  // the descriptor's bytes were read (parsed or not)
};
using EntryPtr = std::shared_ptr<const NodeEntry>;

// Every HID device seen, by name: listings read each descriptor once, opens
// read none, and removals (when the descriptor is gone) report the paths the
// listing and the arrival gave.
class NodeCache {
public:
    NodeCache(Sysfs sysfs, std::string devRoot) : sysfs_(std::move(sysfs)), devRoot_(std::move(devRoot)) {}

    const Sysfs& Sys() const { return sysfs_; }
    std::string DevNode(const std::string& node) const { return devRoot_ + "/" + node; }

    EntryPtr Find(const std::string& sysName) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(sysName);
        return it == entries_.end() ? nullptr : it->second;
    }

    // The device's entry, its descriptor read (sysfs, else the ioctl on the
    // node) the first time only. When it cannot be read (the device left
    // before we looked), what we knew of it before, else a single collection
    // 1; the read is tried again next time.
    EntryPtr Describe(const std::string& sysName, const HidSysName& ids, const std::string& node) {
        EntryPtr known = Find(sysName);
        if (known && known->read) return known;
        auto raw = sysfs_.ReportDescriptor(sysName);
        if ((!raw || raw->empty()) && !node.empty()) raw = ReadDescriptorIoctl(DevNode(node));
        if (!raw && known) return known;
        auto entry = std::make_shared<NodeEntry>();
        entry->node = node;
        if (raw) {
            entry->descriptor = ParseReportDescriptor(*raw);
            entry->read = true;
        }
        entry->collections = CollectionsOf(sysName, ids, entry->descriptor);
        std::lock_guard lock(mutex_);
        entries_[sysName] = entry;
        return entry;
    }

    // Entries are kept after a removal (several monitors may need them); only
    // a long-running process that saw many plugs drops those of absent devices.
    void Prune(const std::vector<std::string>& present) {
        std::lock_guard lock(mutex_);
        if (entries_.size() <= kKeep) return;
        std::erase_if(entries_, [&](const auto& entry) {
            return std::find(present.begin(), present.end(), entry.first) == present.end();
        });
    }

private:
    static constexpr size_t kKeep = 256;
    const Sysfs sysfs_;
    const std::string devRoot_;
    mutable std::mutex mutex_;
    std::map<std::string, EntryPtr> entries_;
};

// ---- an open collection ---------------------------------------------------

std::atomic<uintptr_t> nextHandleValue{1};

class HidrawDevice : public Device {
public:
    HidrawDevice(Fd fd, CollectionInfo info, EntryPtr entry)
        : fd_(std::move(fd)), info_(std::move(info)), entry_(std::move(entry)), handle_(nextHandleValue.fetch_add(1)) {}

    const CollectionInfo& Info() const override { return info_; }
    uintptr_t HandleValue() const override { return handle_; }

    Status SetFeature(const uint8_t* data, size_t len) override {
        if (!data || len == 0) return Status::FromErrno(EINVAL, "set feature: empty report");
        const size_t wire = WireLength(data[0], len);
        if (wire == 0 || wire > kMaxIoctlLength) return Status::FromErrno(EINVAL, "set feature: report length");
        // The ioctl only reads the buffer; copy only when the length changes.
        std::vector<uint8_t> copy;
        if (wire != len) {
            copy.assign(wire, 0);
            std::memcpy(copy.data(), data, std::min(len, wire));
        }
        void* buf = copy.empty() ? const_cast<uint8_t*>(data) : copy.data();
        if (IoctlRetry(fd_.Get(), HIDIOCSFEATURE(wire), buf) < 0)
            return Status::FromErrno(errno, "ioctl HIDIOCSFEATURE");
        return {};
    }

    Status GetFeature(uint8_t* data, size_t len) override {
        if (!data || len == 0) return Status::FromErrno(EINVAL, "get feature: empty report");
        const size_t wire = WireLength(data[0], len);
        if (wire == 0 || wire > kMaxIoctlLength) return Status::FromErrno(EINVAL, "get feature: report length");
        if (wire == len) {
            if (IoctlRetry(fd_.Get(), HIDIOCGFEATURE(wire), data) < 0)
                return Status::FromErrno(errno, "ioctl HIDIOCGFEATURE");
            return {};
        }
        std::vector<uint8_t> scratch(wire, 0);
        std::memcpy(scratch.data(), data, std::min(len, wire));
        int got = IoctlRetry(fd_.Get(), HIDIOCGFEATURE(wire), scratch.data());
        if (got < 0) return Status::FromErrno(errno, "ioctl HIDIOCGFEATURE");
        std::memcpy(data, scratch.data(), std::min({len, wire, static_cast<size_t>(got)}));
        return {};
    }

private:
    size_t WireLength(uint8_t reportId, size_t len) const {
        return entry_->descriptor ? FeatureWireLength(*entry_->descriptor, reportId, len) : len;
    }

    Fd fd_;
    CollectionInfo info_;
    EntryPtr entry_;  // the device's descriptor, shared with the cache
    uintptr_t handle_;
};

// ---- hot-plug monitor ----------------------------------------------------

class HidrawMonitor : public HotplugMonitor {
public:
    HidrawMonitor(UdevPtr udev, UdevMonitorPtr monitor, std::shared_ptr<NodeCache> known)
        : udev_(std::move(udev)),
          monitor_(std::move(monitor)),
          known_(std::move(known)),
          fd_(udev_monitor_get_fd(monitor_.get())) {}

    ~HidrawMonitor() override { watcher_.reset(); }  // joins before the monitor goes

    // The watcher only watches the descriptor; reading stays with
    // takeEvents(), so pollFd() keeps its meaning for owners that watch it.
    void SetWakeup(std::function<void()> wakeup) override {
        std::lock_guard lock(wakeMutex_);
        wakeup_ = std::move(wakeup);
        if (!wakeup_ || watcher_) return;
        watcher_ = std::make_unique<FdWatcher>(fd_, [this] {
            std::function<void()> current;
            {
                std::lock_guard guard(wakeMutex_);
                current = wakeup_;
            }
            if (current) current();
        });
    }

    int PollFd() const override { return fd_; }

    std::vector<HotplugEvent> TakeEvents() override {
        std::vector<HotplugEvent> events;
        {
            std::lock_guard lock(takeMutex_);
            // Non-blocking: returns null once the socket is drained.
            while (udev_device* raw = udev_monitor_receive_device(monitor_.get())) {
                UdevDevicePtr dev(raw);
                Handle(dev.get(), events);
            }
        }
        std::lock_guard lock(wakeMutex_);
        if (watcher_) watcher_->Drained();
        return events;
    }

private:
    void Handle(udev_device* dev, std::vector<HotplugEvent>& events) {
        if (OrEmpty(udev_device_get_subsystem(dev)) != "hidraw") return;
        const std::string action = OrEmpty(udev_device_get_action(dev));
        // The HID device from the node's device path, which a removal still carries.
        const std::string name = HidSysNameFromDevPath(OrEmpty(udev_device_get_devpath(dev)));
        auto ids = ParseHidSysName(name);
        if (!ids) return;
        std::vector<CollectionInfo> collections;
        HotplugEvent::Kind kind;
        if (action == "add") {
            kind = HotplugEvent::Kind::Arrival;
            collections = known_->Describe(name, *ids, OrEmpty(udev_device_get_sysname(dev)))->collections;
        } else if (action == "remove") {
            kind = HotplugEvent::Kind::Removal;
            if (auto seen = known_->Find(name))
                collections = seen->collections;
            else
                collections = CollectionsOf(name, *ids, std::nullopt);  // only col01
        } else {
            return;  // "change", "move", ...: nothing a caller of this layer sees
        }
        for (const auto& c : collections) events.push_back({kind, c.path, c.vendorId, c.productId});
    }

    UdevPtr udev_;
    UdevMonitorPtr monitor_;
    std::shared_ptr<NodeCache> known_;
    int fd_;
    std::mutex takeMutex_;  // libudev objects are not thread-safe
    std::mutex wakeMutex_;
    std::function<void()> wakeup_;
    std::unique_ptr<FdWatcher> watcher_;
};

// ---- the backend ----------------------------------------------------------

class HidrawBackend : public Backend {
public:
    HidrawBackend(std::string sysRoot, std::string devRoot)
        : known_(std::make_shared<NodeCache>(Sysfs(std::move(sysRoot)), std::move(devRoot))) {}

    std::vector<CollectionInfo> ListCollections() override { return List(nullptr); }

    // The ids are in the HID device's name: other devices' descriptors are
    // never read.
    std::vector<CollectionInfo> ListCollectionsOf(const std::vector<DeviceIds>& wanted) override {
        return List(&wanted);
    }

    std::unique_ptr<Device> Open(const std::string& path, Status* why = nullptr) override {
        auto fail = [why](Status status) -> std::unique_ptr<Device> {
            if (why) *why = std::move(status);
            return nullptr;
        };
        auto address = ParseCollectionPath(path);
        if (!address) return fail(Status::FromErrno(EINVAL, "open: not a collection path"));
        auto ids = ParseHidSysName(address->sysName);
        if (!ids) return fail(Status::FromErrno(EINVAL, "open: not a HID device name"));
        // The listing that gave the path knows the node and the descriptor.
        EntryPtr entry = known_->Find(address->sysName);
        std::string node = entry ? entry->node : std::string();
        if (node.empty()) node = known_->Sys().NodeOf(address->sysName);
        if (node.empty()) return fail(Status::FromErrno(ENODEV, "open: device gone"));  // that plug-in is gone
        if (!entry || !entry->read) entry = known_->Describe(address->sysName, *ids, node);
        if (address->index > static_cast<int>(entry->collections.size()))
            return fail(Status::FromErrno(ENODEV, "open: no such collection"));

        const std::string devNode = known_->DevNode(node);
        Fd fd(::open(devNode.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.Get() < 0) return fail(Status::FromErrno(errno, "open " + devNode));
        // The device may have left, and its hidraw number gone to the next
        // device: make sure the node we hold belongs to that plug-in now.
        struct stat st {};
        if (::fstat(fd.Get(), &st) < 0 || !S_ISCHR(st.st_mode))
            return fail(Status::FromErrno(ENODEV, "open: not a device"));
        if (known_->Sys().HidDeviceOf(major(st.st_rdev), minor(st.st_rdev)) != address->sysName)
            return fail(Status::FromErrno(ENODEV, "open: device gone"));

        return std::make_unique<HidrawDevice>(std::move(fd), entry->collections[address->index - 1], entry);
    }

    std::unique_ptr<HotplugMonitor> CreateMonitor(const std::string& source) override {
        UdevPtr udev(udev_new());
        if (!udev) return nullptr;
        const std::string name = source.empty() ? "udev" : source;
        if (name != "udev" && name != "kernel") return nullptr;
        UdevMonitorPtr mon(udev_monitor_new_from_netlink(udev.get(), name.c_str()));
        if (!mon || udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(mon.get()) < 0)
            return nullptr;
        int fd = udev_monitor_get_fd(mon.get());
        if (fd < 0) return nullptr;
        // libudev opens it non-blocking already; takeEvents() relies on that.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
        return std::make_unique<HidrawMonitor>(std::move(udev), std::move(mon), known_);
    }

private:
    std::vector<CollectionInfo> List(const std::vector<DeviceIds>* wanted) {
        std::vector<std::pair<std::string, EntryPtr>> nodes;
        std::vector<std::string> present;
        for (const auto& n : known_->Sys().ListNodes()) {
            auto ids = ParseHidSysName(n.sysName);
            if (!ids) continue;
            present.push_back(n.sysName);
            if (wanted && std::none_of(wanted->begin(), wanted->end(), [&](const DeviceIds& d) {
                    return d.vendorId == ids->vendorId && d.productId == ids->productId;
                }))
                continue;
            nodes.emplace_back(n.sysName, known_->Describe(n.sysName, *ids, n.node));
        }
        std::sort(nodes.begin(), nodes.end(),
                  [](const auto& a, const auto& b) { return SysNameLess(a.first, b.first); });

        std::vector<CollectionInfo> out;
        for (const auto& [name, entry] : nodes)
            out.insert(out.end(), entry->collections.begin(), entry->collections.end());
        known_->Prune(present);
        return out;
    }

    std::shared_ptr<NodeCache> known_;
};

}  // namespace

std::shared_ptr<Backend> CreateHidrawBackend(const std::string& sysRoot, const std::string& devRoot) {
    return std::make_shared<HidrawBackend>(sysRoot, devRoot);
}

}  // namespace hidraw

std::shared_ptr<Backend> CreateSystemBackend() { return hidraw::CreateHidrawBackend(); }

}  // namespace hid
