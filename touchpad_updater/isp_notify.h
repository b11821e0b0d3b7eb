// The message the worker posts to the window: progress during a transfer and
// its result at the end.
#pragma once

#include <cstdint>

namespace quillet {

inline constexpr unsigned WM_ISP_NOTIFY = 1225;  // 1024 + 201: a message number of the program's own
inline constexpr unsigned ISP_RESULT = 256;      // lParam: 1 passed, 0 failed
inline constexpr unsigned ISP_PROGRESS = 257;    // lParam: 0 to 100

// The window as the worker sees it. PostIspNotify queues WM_ISP_NOTIFY for
// the window's own thread and returns at once; any thread may call it.
class IspNotifyTarget {
public:
    virtual ~IspNotifyTarget() = default;
    virtual void PostIspNotify(unsigned wParam, intptr_t lParam) = 0;
};

}  // namespace quillet
