#include "platform/hid/linux/hidraw_backend.h"

#include "platform/hid/descriptor.h"
#include "platform/hid/linux/fd_watcher.h"
#include "platform/hid/linux/hidraw_names.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// ---- small RAII wrappers for libudev ------------------------------------

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumPtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int ioctlRetry(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string orEmpty(const char* s) { return s ? std::string(s) : std::string(); }

// ---- reading one hidraw node ---------------------------------------------

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::vector<uint8_t> out(HID_MAX_DESCRIPTOR_SIZE);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

// The node's report descriptor through the ioctl, for when sysfs cannot give it.
std::optional<std::vector<uint8_t>> readDescriptorIoctl(const std::string& devNode) {
    Fd fd(::open(devNode.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    int size = 0;
    if (ioctlRetry(fd.get(), HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return std::nullopt;
    hidraw_report_descriptor rd{};
    rd.size = static_cast<uint32_t>(size);
    if (ioctlRetry(fd.get(), HIDIOCGRDESC, &rd) < 0) return std::nullopt;
    return std::vector<uint8_t>(rd.value, rd.value + size);
}

// What we know about one hidraw node.
struct Node {
    std::string sysName;   // HID device name, "0003:0603:1020.0007"
    std::string devNode;   // "/dev/hidraw3"
    dev_t devNum = 0;
    HidSysName ids;
    std::optional<ReportDescriptor> descriptor;
};

// The HID device above a hidraw udev device, by the sysfs tree when it is
// still there, else by the name in its device path.
std::string sysNameOf(udev_device* hidrawDev) {
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidrawDev, "hid", nullptr)) {
        std::string name = orEmpty(udev_device_get_sysname(hid));
        if (parseHidSysName(name)) return name;
    }
    return hidSysNameFromDevPath(orEmpty(udev_device_get_devpath(hidrawDev)));
}

std::optional<Node> readNode(udev_device* hidrawDev) {
    Node node;
    node.sysName = sysNameOf(hidrawDev);
    auto ids = parseHidSysName(node.sysName);
    if (!ids) return std::nullopt;
    node.ids = *ids;
    node.devNode = orEmpty(udev_device_get_devnode(hidrawDev));
    node.devNum = udev_device_get_devnum(hidrawDev);

    std::optional<std::vector<uint8_t>> raw;
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidrawDev, "hid", nullptr))
        raw = readFile(orEmpty(udev_device_get_syspath(hid)) + "/report_descriptor");
    if ((!raw || raw->empty()) && !node.devNode.empty()) raw = readDescriptorIoctl(node.devNode);
    if (raw) node.descriptor = parseReportDescriptor(*raw);
    return node;
}

// The node's top-level collections as the layer lists them.
std::vector<CollectionInfo> collectionsOf(const std::string& sysName, const HidSysName& ids,
                                          const std::optional<ReportDescriptor>& descriptor) {
    std::vector<CollectionInfo> out;
    auto base = [&](int index) {
        CollectionInfo c;
        c.path = collectionPath(sysName, index);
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

// Collections of every node seen, by HID device name, so that removals (when
// the descriptor is gone) report the paths the listing and arrival gave.
class KnownNodes {
public:
    void remember(const std::string& sysName, std::vector<CollectionInfo> collections) {
        std::lock_guard lock(mutex_);
        nodes_[sysName] = std::move(collections);
    }
    std::optional<std::vector<CollectionInfo>> find(const std::string& sysName) const {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(sysName);
        if (it == nodes_.end()) return std::nullopt;
        return it->second;
    }
    // The node's collections from its descriptor, remembered. When the
    // descriptor cannot be read (the node left before we looked), what we
    // knew of it before, else a single collection 1.
    std::vector<CollectionInfo> collectionsFor(const Node& node) {
        if (!node.descriptor) {
            if (auto seen = find(node.sysName)) return std::move(*seen);
        }
        auto collections = collectionsOf(node.sysName, node.ids, node.descriptor);
        remember(node.sysName, collections);
        return collections;
    }
    // Entries are kept after a removal (several monitors may need them); only
    // a long-running process that saw many plugs drops those of absent devices.
    void prune(const std::vector<std::string>& present) {
        std::lock_guard lock(mutex_);
        if (nodes_.size() <= kKeep) return;
        std::erase_if(nodes_, [&](const auto& entry) {
            return std::find(present.begin(), present.end(), entry.first) == present.end();
        });
    }

private:
    static constexpr size_t kKeep = 256;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<CollectionInfo>> nodes_;
};

// ---- an open collection ---------------------------------------------------

std::atomic<uintptr_t> nextHandleValue{1};

class HidrawDevice : public Device {
public:
    HidrawDevice(Fd fd, CollectionInfo info, std::optional<ReportDescriptor> descriptor)
        : fd_(std::move(fd)), info_(std::move(info)), descriptor_(std::move(descriptor)),
          handle_(nextHandleValue.fetch_add(1)) {}

    const CollectionInfo& info() const override { return info_; }
    uintptr_t handleValue() const override { return handle_; }

    bool setFeature(const uint8_t* data, size_t len) override {
        if (!data || len == 0) return false;
        const size_t wire = wireLength(data[0], len);
        if (wire == 0 || wire > kMaxIoctlLength) return false;
        // The ioctl only reads the buffer; copy only when the length changes.
        std::vector<uint8_t> copy;
        if (wire != len) {
            copy.assign(wire, 0);
            std::memcpy(copy.data(), data, std::min(len, wire));
        }
        void* buf = copy.empty() ? const_cast<uint8_t*>(data) : copy.data();
        return ioctlRetry(fd_.get(), HIDIOCSFEATURE(wire), buf) >= 0;
    }

    bool getFeature(uint8_t* data, size_t len) override {
        if (!data || len == 0) return false;
        const size_t wire = wireLength(data[0], len);
        if (wire == 0 || wire > kMaxIoctlLength) return false;
        if (wire == len) return ioctlRetry(fd_.get(), HIDIOCGFEATURE(wire), data) >= 0;
        std::vector<uint8_t> scratch(wire, 0);
        std::memcpy(scratch.data(), data, std::min(len, wire));
        int got = ioctlRetry(fd_.get(), HIDIOCGFEATURE(wire), scratch.data());
        if (got < 0) return false;
        std::memcpy(data, scratch.data(), std::min({len, wire, static_cast<size_t>(got)}));
        return true;
    }

private:
    size_t wireLength(uint8_t reportId, size_t len) const {
        return descriptor_ ? featureWireLength(*descriptor_, reportId, len) : len;
    }

    Fd fd_;
    CollectionInfo info_;
    std::optional<ReportDescriptor> descriptor_;
    uintptr_t handle_;
};

// ---- hot-plug monitor ----------------------------------------------------

class HidrawMonitor : public HotplugMonitor {
public:
    HidrawMonitor(UdevPtr udev, UdevMonitorPtr monitor, std::shared_ptr<KnownNodes> known)
        : udev_(std::move(udev)), monitor_(std::move(monitor)), known_(std::move(known)),
          fd_(udev_monitor_get_fd(monitor_.get())) {}

    ~HidrawMonitor() override { watcher_.reset(); }  // joins before the monitor goes

    // The watcher only watches the descriptor; reading stays with
    // takeEvents(), so pollFd() keeps its meaning for owners that watch it.
    void setWakeup(std::function<void()> wakeup) override {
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

    int pollFd() const override { return fd_; }

    std::vector<HotplugEvent> takeEvents() override {
        std::vector<HotplugEvent> events;
        {
            std::lock_guard lock(takeMutex_);
            // Non-blocking: returns null once the socket is drained.
            while (udev_device* raw = udev_monitor_receive_device(monitor_.get())) {
                UdevDevicePtr dev(raw);
                handle(dev.get(), events);
            }
        }
        std::lock_guard lock(wakeMutex_);
        if (watcher_) watcher_->drained();
        return events;
    }

private:
    void handle(udev_device* dev, std::vector<HotplugEvent>& events) {
        if (orEmpty(udev_device_get_subsystem(dev)) != "hidraw") return;
        const std::string action = orEmpty(udev_device_get_action(dev));
        std::vector<CollectionInfo> collections;
        HotplugEvent::Kind kind;
        if (action == "add") {
            kind = HotplugEvent::Kind::Arrival;
            auto node = readNode(dev);
            if (!node) return;
            collections = known_->collectionsFor(*node);
        } else if (action == "remove") {
            kind = HotplugEvent::Kind::Removal;
            const std::string name = hidSysNameFromDevPath(orEmpty(udev_device_get_devpath(dev)));
            auto ids = parseHidSysName(name);
            if (!ids) return;
            if (auto seen = known_->find(name))
                collections = std::move(*seen);
            else
                collections = collectionsOf(name, *ids, std::nullopt);  // only col01
        } else {
            return;  // "change", "move", ...: nothing a caller of this layer sees
        }
        for (const auto& c : collections) events.push_back({kind, c.path, c.vendorId, c.productId});
    }

    UdevPtr udev_;
    UdevMonitorPtr monitor_;
    std::shared_ptr<KnownNodes> known_;
    int fd_;
    std::mutex takeMutex_;  // libudev objects are not thread-safe
    std::mutex wakeMutex_;
    std::function<void()> wakeup_;
    std::unique_ptr<FdWatcher> watcher_;
};

// ---- the backend ----------------------------------------------------------

class HidrawBackend : public Backend {
public:
    std::vector<CollectionInfo> listCollections() override {
        // A fresh udev context per call keeps the calls thread-safe.
        UdevPtr udev(udev_new());
        if (!udev) return {};
        UdevEnumPtr en(udev_enumerate_new(udev.get()));
        if (!en || udev_enumerate_add_match_subsystem(en.get(), "hidraw") < 0 ||
            udev_enumerate_scan_devices(en.get()) < 0)
            return {};

        std::vector<std::pair<std::string, std::vector<CollectionInfo>>> nodes;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
            UdevDevicePtr dev(udev_device_new_from_syspath(udev.get(), udev_list_entry_get_name(entry)));
            if (!dev) continue;
            auto node = readNode(dev.get());
            if (!node) continue;
            auto collections = known_->collectionsFor(*node);
            nodes.emplace_back(node->sysName, std::move(collections));
        }
        std::sort(nodes.begin(), nodes.end(),
                  [](const auto& a, const auto& b) { return sysNameLess(a.first, b.first); });

        std::vector<CollectionInfo> out;
        std::vector<std::string> present;
        for (auto& [name, collections] : nodes) {
            present.push_back(name);
            for (auto& c : collections) out.push_back(std::move(c));
        }
        known_->prune(present);
        return out;
    }

    std::unique_ptr<Device> open(const std::string& path) override {
        auto address = parseCollectionPath(path);
        if (!address) return nullptr;
        UdevPtr udev(udev_new());
        if (!udev) return nullptr;
        // The HID device of that plug-in; gone means the path is dead, even if
        // a new device has its old hidraw number now.
        UdevDevicePtr hid(udev_device_new_from_subsystem_sysname(udev.get(), "hid", address->sysName.c_str()));
        if (!hid) return nullptr;
        UdevEnumPtr en(udev_enumerate_new(udev.get()));
        if (!en || udev_enumerate_add_match_parent(en.get(), hid.get()) < 0 ||
            udev_enumerate_add_match_subsystem(en.get(), "hidraw") < 0 || udev_enumerate_scan_devices(en.get()) < 0)
            return nullptr;
        udev_list_entry* first = udev_enumerate_get_list_entry(en.get());
        if (!first) return nullptr;
        UdevDevicePtr dev(udev_device_new_from_syspath(udev.get(), udev_list_entry_get_name(first)));
        if (!dev) return nullptr;
        auto node = readNode(dev.get());
        if (!node || node->sysName != address->sysName || node->devNode.empty()) return nullptr;
        auto collections = collectionsOf(node->sysName, node->ids, node->descriptor);
        if (address->index > static_cast<int>(collections.size())) return nullptr;

        Fd fd(::open(node->devNode.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0) return nullptr;
        // The device may have left between the lookup and the open, and its
        // hidraw number gone to the next device: make sure we hold our node.
        struct stat st {};
        if (::fstat(fd.get(), &st) < 0 || !S_ISCHR(st.st_mode) || st.st_rdev != node->devNum) return nullptr;
        UdevDevicePtr check(udev_device_new_from_devnum(udev.get(), 'c', st.st_rdev));
        if (!check || sysNameOf(check.get()) != address->sysName) return nullptr;

        return std::make_unique<HidrawDevice>(std::move(fd), std::move(collections[address->index - 1]),
                                              std::move(node->descriptor));
    }

    std::unique_ptr<HotplugMonitor> createMonitor(const std::string& source) override {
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
    std::shared_ptr<KnownNodes> known_ = std::make_shared<KnownNodes>();
};

}  // namespace

std::shared_ptr<Backend> createHidrawBackend() { return std::make_shared<HidrawBackend>(); }

}  // namespace hidraw

std::shared_ptr<Backend> createSystemBackend() { return hidraw::createHidrawBackend(); }

}  // namespace hid
