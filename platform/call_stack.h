// Where the calling thread is: a few return addresses of its stack, and
// their names, for benchmarks that say where something happened (the slot
// lock's longest hold). Capturing walks the stack: for rare moments, not for
// every call.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace platform {

struct CallStack {
    std::array<void*, 12> frames{};
    int depth = 0;  // 0 where the platform cannot tell
};

// The calling thread's return addresses, innermost first (this function's
// own frame included).
CallStack CaptureCallStack();

// One name per frame: the demangled function name where the program exports
// it (link with ENABLE_EXPORTS for an executable's own functions), else
// "module+0xoffset" for addr2line.
std::vector<std::string> CallStackNames(const CallStack& stack);

}  // namespace platform
