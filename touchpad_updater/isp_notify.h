// The message the worker posts to the window (WM_ISP_NOTIFY).
#pragma once

#include <cstdint>

namespace quillet {

inline constexpr unsigned WM_ISP_NOTIFY = 1225;  // first user message + 201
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
