/*
 * Polls the backend until the kernel's delayed device changes show, and supplies the report
 * descriptors that simulated devices are created with. WaitForCollections runs the CollectionsOf
 * filter under WaitUntil, so each poll takes a fresh listing. MakeHost hands DescriptorFor to the
 * uhid host as its fallback.
 */
#include "tests/vm/vm_support.h"

#include "sim/descriptors/known_descriptors.h"

#include <algorithm>
#include <thread>

namespace vmtest {

bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kKernelWait;
    while (!done()) {
        // The condition is tested before the first sleep, so a state already reached costs no
        // wait.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<hid::CollectionInfo> CollectionsOf(hid::Backend& backend, uint16_t vid, uint16_t pid) {
    std::vector<hid::CollectionInfo> out;
    for (auto& c : backend.ListCollections())
        if (c.vendorId == vid && c.productId == pid) out.push_back(c);
    return out;
}

std::vector<hid::CollectionInfo> WaitForCollections(hid::Backend& backend, uint16_t vid, uint16_t pid, size_t count) {
    std::vector<hid::CollectionInfo> found;
    // Tests for equality, so a device with only some of its collections listed keeps the wait
    // going.
    if (!WaitUntil([&] {
            found = CollectionsOf(backend, vid, pid);
            return found.size() == count;
        }))
        return {};
    return found;
}

std::vector<uint8_t> DescriptorFor(const sim::DeviceModel& model) {
    auto own = model.ReportDescriptor();
    if (!own.empty()) return own;
    namespace d = sim::descriptors;
    if (model.VendorId() == d::kIspVendorId && model.ProductId() == d::kIspProductId) return d::IspMouseDescriptor();
    // An application-mode mouse, whatever ids it was configured with.
    if (model.Collections().size() == 2 && model.Collections()[1].usagePage == 0xFF00) return d::AppMouseDescriptor();
    return {};
}

std::unique_ptr<sim::UhidHost> MakeHost() {
    sim::UhidHost::Options options;
    options.descriptorFor = DescriptorFor;
    return std::make_unique<sim::UhidHost>(options);
}

std::string SysNameOf(const std::string& path) {
    // "hidraw:<name>:colNN"
    const auto first = path.find(':');
    // The name has colons of its own, so the cut runs from the first to the last:
    // "hidraw:0003:1D50:6001.0001:col01" gives "0003:1D50:6001.0001".
    const auto last = path.rfind(':');
    if (first == std::string::npos || last == first) return {};
    return path.substr(first + 1, last - first - 1);
}

}  // namespace vmtest
