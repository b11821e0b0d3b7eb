#include "bench/load/thread_sched.h"

#ifdef __linux__
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace bench_load {

int CurrentThreadId() {
#ifdef __linux__
    return static_cast<int>(gettid());
#else
    return 0;
#endif
}

ThreadSched ReadThreadSched(int threadId) {
    ThreadSched s;
#ifdef __linux__
    const std::string task = threadId == 0 ? "/proc/thread-self" : "/proc/self/task/" + std::to_string(threadId);
    // "time on the cpu, time waiting on a run queue, time slices", in ns;
    // present when the kernel keeps scheduler statistics.
    std::ifstream stat(task + "/schedstat");
    int64_t onCpu = 0;
    if (!(stat >> onCpu >> s.runQueueWaitNs)) return s;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.involuntarySwitches = std::stoll(line.substr(27));
    const int policy = sched_getscheduler(threadId) & ~SCHED_RESET_ON_FORK;
    s.realTime = policy == SCHED_FIFO || policy == SCHED_RR;
    s.known = true;
#else
    (void)threadId;
#endif
    return s;
}

}  // namespace bench_load
