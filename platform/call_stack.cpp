/*
 * Takes return addresses first and turns them into text in a separate later step. CaptureCallStack
 * only fills the fixed array. CallStackNames then asks the dynamic linker about each address and
 * settles for the best it can get: demangled name, raw symbol, module with offset, or "?". Without
 * glibc the depth stays 0 and the list of names is empty.
 */
#include "platform/call_stack.h"

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#endif

namespace platform {

CallStack CaptureCallStack() {
    CallStack stack;
#if defined(__GLIBC__)
    stack.depth = backtrace(stack.frames.data(), static_cast<int>(stack.frames.size()));
#endif
    return stack;
}

std::vector<std::string> CallStackNames(const CallStack& stack) {
    std::vector<std::string> names;
#if defined(__GLIBC__)
    for (int i = 0; i < stack.depth; ++i) {
        // A return address points after the call; one byte back is inside it.
        const auto address = static_cast<char*>(stack.frames[static_cast<size_t>(i)]) - 1;
        Dl_info info{};
        if (dladdr(address, &info) == 0) {
            names.emplace_back("?");
            continue;
        }
        if (info.dli_sname) {
            int status = 0;
            const std::unique_ptr<char, decltype(&std::free)> demangled(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
            // Demangling fails for plain C symbols such as main, which are then kept as they
            // stand.
            names.emplace_back(status == 0 && demangled ? demangled.get() : info.dli_sname);
            continue;
        }
        std::string module = info.dli_fname ? info.dli_fname : "?";
        if (const auto slash = module.rfind('/'); slash != std::string::npos) module.erase(0, slash + 1);
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%zx",
                      static_cast<size_t>(address - static_cast<char*>(info.dli_fbase)));
        names.push_back(module + offset);
    }
#else
    (void)stack;
#endif
    return names;
}

}  // namespace platform
