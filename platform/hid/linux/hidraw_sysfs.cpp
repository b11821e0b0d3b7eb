/*
 * Answers lookups about hidraw nodes from directories, links and one file below root_, the only
 * state kept. Lookups that end in a link pass its target to HidSysNameFromDevPath, while those
 * that start from a HID device name check it with ParseHidSysName before it becomes part of a
 * path. Nothing is cached, so a device that goes away between two calls gives an empty result or
 * std::nullopt.
 */
#include "platform/hid/linux/hidraw_sysfs.h"

#include "platform/hid/linux/hidraw_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace hid::hidraw {

namespace {

std::optional<std::string> ReadLink(const std::string& path) {
    char buf[4096];
    // readlink adds no terminator and cuts a long target silently, so a result that fills the
    // buffer counts as a failure.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    return out;
}

// The size check turns down the bare directory name "hidraw"; "hidraw3" passes.
bool IsHidrawName(const std::string& name) { return name.rfind("hidraw", 0) == 0 && name.size() > 6; }

}  // namespace

Sysfs::Sysfs(std::string root) : root_(std::move(root)) {}

std::vector<Sysfs::Node> Sysfs::ListNodes() const {
    std::vector<Node> out;
    const std::string dir = root_ + "/class/hidraw/";
    for (const std::string& name : Entries(dir)) {
        if (!IsHidrawName(name)) continue;
        const auto link = ReadLink(dir + name);
        if (!link) continue;
        std::string sysName = HidSysNameFromDevPath(*link);
        if (sysName.empty()) continue;
        out.push_back({name, std::move(sysName)});
    }
    return out;
}

std::string Sysfs::NodeOf(const std::string& sysName) const {
    if (!ParseHidSysName(sysName)) return {};
    for (const std::string& name : Entries(root_ + "/bus/hid/devices/" + sysName + "/hidraw"))
        if (IsHidrawName(name)) return name;
    return {};
}

std::string Sysfs::HidDeviceOf(unsigned major, unsigned minor) const {
    // "/dev/char/", two numbers of up to 10 digits, the colon and the terminator take 32 bytes at
    // most.
    char rel[48];
    std::snprintf(rel, sizeof rel, "/dev/char/%u:%u", major, minor);
    const auto link = ReadLink(root_ + rel);
    if (!link) return {};
    // Only a hidraw node of a HID device: ".../<HID device>/hidraw/hidrawN".
    const size_t slash = link->rfind('/');
    if (slash == std::string::npos || !IsHidrawName(link->substr(slash + 1))) return {};
    return HidSysNameFromDevPath(*link);
}

std::optional<std::vector<uint8_t>> Sysfs::ReportDescriptor(const std::string& sysName) const {
    if (!ParseHidSysName(sysName)) return std::nullopt;
    const std::string path = root_ + "/bus/hid/devices/" + sysName + "/report_descriptor";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> out(HID_MAX_DESCRIPTOR_SIZE);
    size_t got = 0;
    bool failed = false;
    // One read may return less than asked, so this runs until end of file or a full buffer. An
    // interrupted read is retried; another error discards the partial bytes.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    out.resize(got);
    return out;
}

}  // namespace hid::hidraw
