/*
 * Models the mouse in application mode until a vendor feature report asks for ISP mode. That
 * request is answered first; a deferred step then swaps this model for a new IspMouse under a new
 * plug id and reports both ids to the callback.
 */
#include "sim/mouse/app_mouse.h"

#include "sim/descriptors/known_descriptors.h"

namespace sim {

AppMouse::AppMouse(const AppMouseOptions& options, SwitchedFn switched)
    : options_(options), switched_(std::move(switched)) {}

std::vector<sim::SimCollection> AppMouse::Collections() const {
    sim::SimCollection mouse{0x0001, 0x0002, 5, 0, 0};
    sim::SimCollection vendor{0xFF00, 0x0001, 0, 0, options_.vendorFeatureLength};
    return {mouse, vendor};
}

std::vector<uint8_t> AppMouse::ReportDescriptor() const {
    // The fixed descriptor declares 5 data bytes plus the report ID, so it matches Collections()
    // only for length 6.
    if (options_.vendorFeatureLength != 6) return {};
    return sim::descriptors::AppMouseDescriptor();
}

bool AppMouse::OnSetFeature(int collection, const uint8_t* data, size_t len) {
    if (collection != kVendorCollection || len < 2 || data[0] != 0x05) return false;
    if (data[1] != 0x75) return true;  // other vendor requests are accepted and ignored
    ++enterIsp_;
    // A repeated request before the swap is counted and accepted, but must not plug in a second
    // IspMouse.
    if (leaving_) return true;
    leaving_ = true;
    sim::SimBus* bus = this->Bus();
    const sim::PlugId self = Plug();
    const IspMouseOptions ispOptions = options_.isp;
    SwitchedFn switched = switched_;
    // Leave and come back once the request has been answered, as the real
    // device resets into its boot loader.
    bus->Defer([bus, self, ispOptions, switched] {
        bus->Unplug(self);
        auto isp = std::make_shared<IspMouse>(ispOptions);
        const sim::PlugId id = bus->Plug(isp);
        if (switched) switched(self, id, isp);
    });
    return true;
}

bool AppMouse::OnGetFeature(int collection, uint8_t* data, size_t len) {
    if (collection != kVendorCollection || len < 2) return false;
    // Byte 0 stays as the caller preset it.
    for (size_t i = 1; i < len; ++i) data[i] = 0;
    return true;
}

}  // namespace sim
