// The Linux HID backend: hidraw nodes found through sysfs, hot-plug through
// a libudev monitor.
//
// Collections. One hidraw node carries every top-level collection of one HID
// device. The backend splits the node's report descriptor (sysfs
// report_descriptor, or HIDIOCGRDESC) with our parser and lists each
// top-level collection on its own, with the Windows-style report lengths.
// A node whose descriptor cannot be read or parsed is listed as one
// collection with usage page, usage and lengths 0.
//
// Cost. A HID device name is never reused, and a device keeps its report
// descriptor and its hidraw node while it is plugged, so the backend reads
// each device's descriptor once (at its first listing or arrival) and keeps
// it with the node's name. A listing then reads one directory and one link
// per node; an open reads no descriptor and finds the node without a scan:
// it opens /dev/<node> and checks, by the character device number, that the
// node belongs to that HID device now.
//
// Paths: "hidraw:<HID device name>:colNN", e.g.
// "hidraw:0003:0603:1020.0007:col01". The HID device name carries the
// kernel's instance number, which grows at every plug, so a replugged device
// gets new paths even when it gets the old /dev/hidrawN. Listing order: by
// instance number (plug order), then collection index in descriptor order.
// Vendor and product come from the device name.
//
// Feature reports. On Windows a feature call always moves exactly the
// collection's FeatureReportByteLength; our callers sometimes pass a longer
// or shorter buffer than the report (a 2050-byte buffer holding a 6-byte
// report 5, a 6-byte buffer on the 2050-byte collection). A USB device may
// stall a control transfer of the wrong size, so for the report id in data[0]
// this backend moves exactly the length the device declares for it
// (anywhere in its descriptor; all collections share the node):
//   - setFeature sends the caller's first bytes, cut to that length or
//     zero-padded up to it;
//   - getFeature asks for that length into a scratch buffer and copies back
//     min(caller's length, bytes received);
//   - a report id the device does not declare goes with the caller's length.
// Calls fail (false) when the ioctl fails: ENODEV/EIO after an unplug, EPIPE
// for a stalled request, and so on; EINTR is retried.
//
// Hot-plug. A libudev monitor on "hidraw" ("udev" source by default,
// "kernel" where no udevd runs). Each added or removed node gives one event
// per top-level collection, with the paths the listing gives. A removed
// node's descriptor cannot be read any more, so the backend remembers the
// collections of every node it listed or heard arrive; a removal of a node it
// never saw gives a single event for collection 1 ("...:col01").
#pragma once

#include "platform/hid/hid.h"

#include <memory>
#include <string>

namespace hid::hidraw {

// What CreateSystemBackend() returns on Linux. Tests may read another sysfs
// tree and look for nodes in another folder.
std::shared_ptr<Backend> CreateHidrawBackend(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

}  // namespace hid::hidraw
