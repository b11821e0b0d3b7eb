// The RV31K508 mouse running its normal firmware (application mode).
//
// A boot mouse on usage page 1 plus a vendor collection on 0xFF00 with a
// feature report. The enter-ISP request (05 75 00 ...) on the vendor
// collection makes it leave the bus and come back as an IspMouse, as the real
// device re-enumerates.
#pragma once

#include "sim/mouse/isp_mouse.h"

#include <atomic>
#include <functional>
#include <memory>

namespace sim {

struct AppMouseOptions {
    uint16_t vendorId = descriptors::kAppVendorId;
    uint16_t productId = descriptors::kAppProductId;
    uint16_t vendorFeatureLength = 6;  // feature report length of the vendor collection
    IspMouseOptions isp;               // the device it becomes in ISP mode
};

class AppMouse : public sim::DeviceModel {
public:
    static constexpr int kMouseCollection = 0;
    static constexpr int kVendorCollection = 1;

    // Told, after the switch, its own plug id, the ISP-mode device's and its model.
    using SwitchedFn = std::function<void(sim::PlugId app, sim::PlugId isp, std::shared_ptr<IspMouse>)>;

    explicit AppMouse(const AppMouseOptions& options = {}, SwitchedFn switched = {});

    uint16_t VendorId() const override { return options_.vendorId; }
    uint16_t ProductId() const override { return options_.productId; }
    std::vector<sim::SimCollection> Collections() const override;
    // The real descriptor; empty when the options give other lengths.
    std::vector<uint8_t> ReportDescriptor() const override;
    bool OnSetFeature(int collection, const uint8_t* data, size_t len) override;
    bool OnGetFeature(int collection, uint8_t* data, size_t len) override;

    // Enter-ISP requests seen (also those after the first, which the device
    // no longer hears once it left).
    int EnterIspCount() const { return enterIsp_; }

private:
    AppMouseOptions options_;
    SwitchedFn switched_;
    std::atomic<int> enterIsp_{0};
    bool leaving_ = false;
};

}  // namespace sim
