// What the scheduler did to a thread: how often it was switched out while it
// could have run, and how long it waited on a run queue. Tells a late
// wake-up's cause: a thread that waited for a core, not a timer that fired
// late.
#pragma once

#include <cstdint>

namespace bench_load {

struct ThreadSched {
    bool known = false;               // false where the platform does not say
    bool realTime = false;            // in the real-time class
    int64_t involuntarySwitches = 0;  // preempted while runnable
    int64_t runQueueWaitNs = 0;       // runnable but not running
};

// The calling thread's id as the system numbers it (0 where it cannot tell).
int CurrentThreadId();

// A thread's totals so far: this process's thread `threadId`, or the calling
// thread's (0). Linux: /proc/self/task/<id>/schedstat and status.
ThreadSched ReadThreadSched(int threadId = 0);

}  // namespace bench_load
