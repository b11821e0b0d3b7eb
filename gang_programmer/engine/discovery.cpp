// Device discovery and slot binding, on the window thread.
#include "gang_programmer/engine/discovery.h"

#include "gang_programmer/engine/protocol.h"
#include "platform/text.h"

#include <mutex>

namespace gang {

namespace {
// The path lists hold 260-unit entries (259 plus the terminator); a longer
// path is left unrecorded.
constexpr size_t kMaxPathLength = 259;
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
            info.usagePage == kIspUsagePage) {
            // Nothing is awaited: the device shows up in ISP mode at a later
            // arrival.
            SendEnterIsp(*device);
        }
    }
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

void SlotBinder::BindArrivedDevices() {
    for (int k = 0; k < kSlotCount; ++k) {
        const std::string& path = ispDataPaths_[k];
        if (path.empty()) continue;
        bool bound = false;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            for (const auto& p : table_.slotDataPath)
                if (platform::EqualsIgnoreCase(p, path)) bound = true;
        }
        if (bound) continue;

        // A worker still inside a removed device's run owns its slot until
        // it settles; the device then waits for the next enumeration.
        int free = -1;
        {
            std::lock_guard<SlotLock> lock(table_.slotLock);
            for (int j = 0; j < kSlotCount && free < 0; ++j)
                if (!table_.slotBound[j] && !table_.workerBusy[j]) free = j;
        }
        if (free < 0) continue;

        // The two reports of the times-left read go out before the slot is
        // bound and without the slot lock, which the workers' stop checks and
        // the window would wait on. Only this thread binds, and a free slot
        // stays free meanwhile, so the slot is never seen bound without its
        // record.
        TimesLeftRecord record{};
        if (auto data = hid_->Open(path); data && data->Info().featureReportLength != 0) record = ReadTimesLeft(*data);

        std::lock_guard<SlotLock> lock(table_.slotLock);
        table_.slotRunState[free] = SlotReady;
        table_.slotBound[free] = 1;
        table_.slotDataPath[free] = ispDataPaths_[k];
        table_.slotCommandPath[free] = ispCommandPaths_[k];
        table_.timesLeftValid[free] = record.valid ? 1 : 0;
        if (record.valid) table_.timesLeft[free] = static_cast<uint8_t>(record.count);
        port_.SlotBound(free, record.valid ? int(table_.timesLeft[free]) : -1);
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
