// What the Linux backend reads from sysfs about hidraw nodes, directly:
// one directory read lists every node, one link names a node's HID device,
// one link names the HID device behind a character device number. No
// libudev context, enumeration or device objects, so a listing costs one
// link read per node and an open one lookup.
//
// The root is "/sys" on a real system; tests pass a tree of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hid::hidraw {

class Sysfs {
public:
    explicit Sysfs(std::string root = "/sys");

    struct Node {
        std::string node;     // the hidraw node's name, "hidraw3"
        std::string sysName;  // its HID device, "0003:0603:1020.0007"
    };
    // Every hidraw node (class/hidraw/*) with the HID device its link leads
    // to. Nodes whose link names no HID device are left out. In directory
    // order; empty when there is no hidraw class (module not loaded).
    std::vector<Node> ListNodes() const;

    // The hidraw node of a HID device (bus/hid/devices/<sysName>/hidraw/*),
    // empty when the device or its node is gone.
    std::string NodeOf(const std::string& sysName) const;

    // The HID device above the character device major:minor (dev/char/M:m),
    // empty when that number belongs to no HID device now.
    std::string HidDeviceOf(unsigned major, unsigned minor) const;

    // The HID device's report descriptor (bus/hid/devices/<sysName>/
    // report_descriptor); std::nullopt when it cannot be read.
    std::optional<std::vector<uint8_t>> ReportDescriptor(const std::string& sysName) const;

private:
    std::string root_;
};

}  // namespace hid::hidraw
