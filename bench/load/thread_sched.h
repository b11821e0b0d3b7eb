// What the scheduler did to the calling thread: how often it was switched
// out while it could have run, and how long it waited on a run queue. Tells
// a late wake-up's cause: a thread that waited for a core, not a timer that
// fired late.
#pragma once

#include <cstdint>

namespace bench_load {

struct ThreadSched {
    bool known = false;               // false where the platform does not say
    int64_t involuntarySwitches = 0;  // preempted while runnable
    int64_t runQueueWaitNs = 0;       // runnable but not running (/proc/thread-self/schedstat)
};

// The calling thread's totals so far.
ThreadSched ReadThreadSched();

}  // namespace bench_load
