// The test process's id, for names of scratch folders that runs side by side
// (ctest -j) must not share. POSIX and the Windows C runtime name it
// differently.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

inline long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace testsupport
