/*
 * Reads the CPU time the system has charged to the calling thread or to the process, as seconds in
 * a double. The figures are running totals, so a caller reads before and after the work and
 * subtracts.
 */
#include "bench/quillet/cpu_time.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#else
#include <ctime>
#include <sys/resource.h>
#endif

namespace quillet_bench {

#ifdef _WIN32
namespace {

// Kernel and user times in 100 ns units.
double Seconds(const FILETIME& kernel, const FILETIME& user) {
    // The high half is widened before the shift: high 1 and low 0 give 4294967296 ticks, about
    // 429.5 s.
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}

}  // namespace

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel, user);
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel, user);
}
#else
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are summed apart, with no carry needed: 1.7 s user and 0.6 s
    // system give 1 + 1300000 / 1e6 = 2.3 s.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
#endif

}  // namespace quillet_bench
