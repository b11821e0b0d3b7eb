#include "bench/load/thread_sched.h"

#ifdef __linux__
#include <sys/resource.h>

#include <fstream>
#endif

namespace bench_load {

ThreadSched ReadThreadSched() {
    ThreadSched s;
#ifdef __linux__
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return s;
    s.involuntarySwitches = usage.ru_nivcsw;
    // "time on the cpu, time waiting on a run queue, time slices", in ns;
    // present when the kernel keeps scheduler statistics.
    std::ifstream stat("/proc/thread-self/schedstat");
    int64_t onCpu = 0, waited = 0;
    if (!(stat >> onCpu >> waited)) return s;
    s.runQueueWaitNs = waited;
    s.known = true;
#endif
    return s;
}

}  // namespace bench_load
