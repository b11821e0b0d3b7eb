// Device discovery and slot binding, on the window thread.
#include "gang_programmer/engine/discovery.h"

#include "gang_programmer/engine/protocol.h"
#include "platform/text.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace gang {

namespace {
// The path lists hold 260-unit entries (259 plus the terminator); a longer
// path is left unrecorded.
constexpr size_t kMaxPathLength = 259;

// A bound device's times-left record; not valid when it cannot be read.
TimesLeftRecord ReadRecord(hid::Backend& hid, const std::string& dataPath) {
    if (auto data = hid.Open(dataPath); data && data->Info().featureReportLength != 0) return ReadTimesLeft(*data);
    return {};
}
}  // namespace

SlotBinder::SlotBinder(std::shared_ptr<hid::Backend> hid, const ProductionSettings& settings, SlotTable& table,
                       WindowPort& port)
    : hid_(std::move(hid)), settings_(settings), table_(table), port_(port) {}

int SlotBinder::EnumerateIspDevices() {
    for (auto& p : ispDataPaths_) p.clear();
    for (auto& p : ispCommandPaths_) p.clear();
    int count = 0;
    size_t dataN = 0, commandN = 0;

    // Only our two kinds of device are listed: the backends tell a device's
    // ids from its name, so the interfaces of keyboards and other HID
    // devices on the bench are never opened.
    std::vector<hid::DeviceIds> ours = {{kIspVendorId, kIspProductId}};
    auto fits = [](int id) { return id >= 0 && id <= 0xFFFF; };  // no device has any other id
    if (fits(settings_.deviceVid) && fits(settings_.devicePid))
        ours.push_back({static_cast<uint16_t>(settings_.deviceVid), static_cast<uint16_t>(settings_.devicePid)});
    std::vector<std::unique_ptr<hid::Device>> toSwitch;
    for (const hid::CollectionInfo& listed : hid_->ListCollectionsOf(ours)) {
        std::unique_ptr<hid::Device> device = hid_->Open(listed.path);
        if (!device) continue;
        const hid::CollectionInfo& info = device->Info();
        bool recorded = false;
        if (info.vendorId == kIspVendorId && info.productId == kIspProductId && info.usagePage == kIspUsagePage) {
            // The k-th data and the k-th command collection are taken to be
            // one device: the listing keeps a device's collections together.
            if (info.featureReportLength == kDataReportLength) {
                if (dataN < kSlotCount && listed.path.size() <= kMaxPathLength) ispDataPaths_[dataN++] = listed.path;
                ++count;
                recorded = true;
            } else if (info.featureReportLength == kCommandReportLength) {
                if (commandN < kSlotCount && listed.path.size() <= kMaxPathLength)
                    ispCommandPaths_[commandN++] = listed.path;
                recorded = true;
            }
        }
        if (!recorded && info.productId == settings_.devicePid && info.vendorId == settings_.deviceVid &&
            info.usagePage == kIspUsagePage)
            toSwitch.push_back(std::move(device));
    }
    // Nothing is awaited: each device shows up in ISP mode at a later
    // arrival. The requests go out side by side, each device answering its
    // own, so a burst of mice costs about what one costs.
    helpers_.Run(toSwitch.size(), [&](size_t i) { SendEnterIsp(*toSwitch[i]); });
    return count;
}

void SlotBinder::SetIspDeviceCount(int count) {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    table_.ispDeviceCount = count;
}

int SlotBinder::IspDeviceCount() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    return table_.ispDeviceCount;
}

bool SlotBinder::IsBound(const std::string& path) const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    for (const auto& p : table_.slotDataPath)
        if (platform::EqualsIgnoreCase(p, path)) return true;
    return false;
}

int SlotBinder::LowestFreeSlot() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    // A worker still inside a removed device's run owns its slot until it
    // settles; the device waits for the next enumeration.
    for (int j = 0; j < kSlotCount; ++j)
        if (!table_.slotBound[j] && !table_.workerBusy[j]) return j;
    return -1;
}

int SlotBinder::FreeSlots() const {
    std::lock_guard<SlotLock> lock(table_.slotLock);
    int count = 0;
    for (int j = 0; j < kSlotCount; ++j) count += !table_.slotBound[j] && !table_.workerBusy[j] ? 1 : 0;
    return count;
}

void SlotBinder::BindArrivedDevices() {
    // Listed and not bound yet, in listing order.
    std::vector<int> waiting;
    for (int k = 0; k < kSlotCount; ++k)
        if (!ispDataPaths_[k].empty() && !IsBound(ispDataPaths_[k])) waiting.push_back(k);

    // As many as there are free slots (workers may free more meanwhile, so
    // again until either runs out). The records are read before the slots
    // are taken, outside the lock, so that a worker's stop check never waits
    // for a device and a slot is never seen bound without its record; and
    // side by side, each device answering its own reports.
    size_t next = 0;
    while (next < waiting.size()) {
        const size_t n = std::min(waiting.size() - next, static_cast<size_t>(FreeSlots()));
        if (n == 0) break;
        std::vector<TimesLeftRecord> records(n);
        helpers_.Run(n, [&](size_t i) {
            records[i] = ReadRecord(*hid_, ispDataPaths_[static_cast<size_t>(waiting[next + i])]);
        });
        for (size_t i = 0; i < n; ++i) {
            const auto k = static_cast<size_t>(waiting[next + i]);
            std::lock_guard<SlotLock> lock(table_.slotLock);
            // Only this thread takes slots; workers only free them meanwhile.
            const int j = LowestFreeSlot();
            if (j < 0) break;
            const TimesLeftRecord& record = records[i];
            table_.slotRunState[j] = SlotReady;
            table_.slotBound[j] = 1;
            table_.slotDataPath[j] = ispDataPaths_[k];
            table_.slotCommandPath[j] = ispCommandPaths_[k];
            table_.timesLeftValid[j] = record.valid ? 1 : 0;
            if (record.valid) table_.timesLeft[j] = static_cast<uint8_t>(record.count);
            port_.SlotBound(j, record.valid ? int(table_.timesLeft[j]) : -1);
        }
        next += n;
    }
}

void SlotBinder::UnbindRemovedDevices() {
    for (int i = 0; i < kSlotCount; ++i) {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        const std::string& path = table_.slotDataPath[i];
        if (path.empty()) continue;
        bool present = false;
        for (const auto& p : ispDataPaths_)
            if (platform::EqualsIgnoreCase(p, path)) present = true;
        if (present) continue;

        table_.slotBound[i] = 0;
        table_.slotRunState[i] = SlotIdle;
        table_.slotDataPath[i].clear();  // the command path stays until the next binding
        table_.timesLeftValid[i] = 0;
        table_.timesLeft[i] = 0;
        port_.SlotUnbound(i);
    }
}

void SlotBinder::Refresh() {
    SetIspDeviceCount(EnumerateIspDevices());
    SetIspDeviceCount(EnumerateIspDevices());
    BindArrivedDevices();
}

void SlotBinder::InitialEnumeration() {
    SetIspDeviceCount(EnumerateIspDevices());
    SetIspDeviceCount(EnumerateIspDevices());
    if (IspDeviceCount() == 0) port_.NoDeviceAtStart();
}

}  // namespace gang
