/*
 * Measures how late a given pause function returns and what the waiting costs in CPU time, then
 * prints the results. MeasurePauseTable starts a fresh thread, sets up its scheduling, runs
 * Measure for each length and then replays the pauses of one transfer. PrintPauseTable shows one
 * such table with its verdicts, and PrintSpread compares the tables of several runs row by row.
 * The pause function is called on the new thread, while the caller blocks until it is done.
 */
#include "bench/quillet/pause_table.h"

#include "bench/load/thread_sched.h"
#include "bench/quillet/cpu_time.h"
#include "touchpad_updater/touchpad_wire.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace quillet_bench {

namespace {

using Steady = std::chrono::steady_clock;

// Needs a count of at least 1, since it divides by the count and reads the first and last
// lateness. It must run on the thread being measured: the CPU and scheduler readings are those of
// the calling thread.
PauseRow Measure(int ms, int count, const std::function<void(int)>& pause) {
    std::vector<double> late;
    late.reserve(static_cast<size_t>(count));
    const bench_load::ThreadSched s0 = bench_load::ReadThreadSched();
    // Taken after the scheduler reading, and read again before the second one, so that the cost of
    // reading /proc stays out of the CPU share.
    const double c0 = ThreadCpuSeconds();
    const auto w0 = Steady::now();
    for (int i = 0; i < count; ++i) {
        const auto s = Steady::now();
        pause(ms);
        // Lateness in microseconds beyond the length asked for: a 5 ms pause that took 5.2 ms
        // gives 200, one that took 4.9 ms gives -100.
        late.push_back(std::chrono::duration<double, std::micro>(Steady::now() - s).count() - ms * 1000.0);
    }
    const double wall = std::chrono::duration<double>(Steady::now() - w0).count();
    const double cpu = ThreadCpuSeconds() - c0;
    const bench_load::ThreadSched s1 = bench_load::ReadThreadSched();
    PauseRow r;
    r.ms = ms;
    r.count = count;
    r.cpu = 100.0 * cpu / wall;
    std::sort(late.begin(), late.end());
    double sum = 0;
    int within = 0;
    for (double l : late) {
        sum += l;
        // An early pause does not count as within, however small the error; exactly 500 us does.
        within += l >= 0 && l <= 500 ? 1 : 0;
    }
    r.within = 100.0 * within / count;
    r.mean = sum / count;
    // With 200 pauses the index is 198, the second largest lateness. With 100 or fewer it is the
    // last one, so the 99th percentile equals the worst.
    r.p99 = late[std::min(late.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(late.size())))];
    r.worst = late.back();
    r.least = late.front();
    r.schedKnown = s0.known && s1.known;
    // Nanoseconds to microseconds, then per pause: 400000 ns more waiting over 200 pauses gives 2
    // us.
    r.runQueueUsPerPause = static_cast<double>(s1.runQueueWaitNs - s0.runQueueWaitNs) / 1000.0 / count;
    r.switchesPer100 = 100.0 * static_cast<double>(s1.involuntarySwitches - s0.involuntarySwitches) / count;
    return r;
}

// Takes a copy, so the caller's order stays as it was. For an even number of values it gives the
// upper of the middle two: 3, 5, 9, 12 gives 9.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

PauseTable MeasurePauseTable(const std::string& title, const platform::PunctualThread& wanted, int perLength,
                             int reportDelayMs, const std::function<void(int)>& pause) {
    PauseTable t;
    t.title = title;
    // The lambda writes to t and uses the caller's arguments by reference; the join keeps them
    // alive and makes t complete before it is returned.
    std::thread([&] {
        // Comes before the first pause so that every row is measured under the same scheduling;
        // what was granted is kept for the printed heading.
        t.got = platform::PreparePunctualThread(wanted);
        for (int ms : {1, 5, 6, 10, 15, 30}) t.rows.push_back(Measure(ms, perLength, pause));
        // One transfer's pauses in its order: init, then per page the start,
        // the data reports, the page end and the checksum; end command.
        const double c0 = ThreadCpuSeconds();
        const auto w0 = Steady::now();
        // Counts each pause as it is made, so the total follows the protocol constants: 3 for the
        // transfer plus, for each page, its data reports and 3 more.
        auto step = [&](int ms) {
            pause(ms);
            ++t.transferPauses;
        };
        step(quillet::kInitBurnWaitMs);
        for (int page = 0; page < quillet::kPageCount; ++page) {
            step(quillet::kStartBurnWaitMs);
            for (int j = 0; j < quillet::kReportsPerPage; ++j) step(reportDelayMs);
            step(quillet::kPageSentWaitMs);
            step(quillet::kChecksumWaitMs);
        }
        step(quillet::kImageSentWaitMs);
        step(quillet::kEndBurnWaitMs);
        t.transferWall = std::chrono::duration<double>(Steady::now() - w0).count();
        t.transferCpu = ThreadCpuSeconds() - c0;
    }).join();
    return t;
}

void PrintPauseTable(const PauseTable& t, double p99Goal) {
    std::printf("\n%s\n  worker thread: fine timer %s, real-time %s, short slice %s\n", t.title.c_str(),
                t.got.fineTimer ? "yes" : "no", t.got.realTime ? "yes" : "no", t.got.shortSlice ? "yes" : "no");
    std::printf("  %4s %6s %10s %12s %11s %10s %10s %7s %13s %13s\n", "ms", "pauses", "<=0.5 ms %", "mean late us",
                "p99 late us", "worst us", "least us", "CPU %", "rq wait us/p", "preempt/100p");
    bool early = false, over = false;
    for (const PauseRow& r : t.rows) {
        early = early || r.least < 0;
        // A goal of 0 means none, so no row can then be over it.
        over = over || (p99Goal > 0 && r.p99 > p99Goal);
        std::printf("  %4d %6d %10.1f %12.1f %11.1f %10.1f %10.1f %7.1f", r.ms, r.count, r.within, r.mean, r.p99,
                    r.worst, r.least, r.cpu);
        // Without scheduler figures a dash is printed, as a 0 would read as a thread that never
        // waited for a core.
        if (r.schedKnown)
            std::printf(" %13.1f %13.1f\n", r.runQueueUsPerPause, r.switchesPer100);
        else
            std::printf(" %13s %13s\n", "-", "-");
    }
    std::printf("  one transfer's %d pauses: %.3f s, worker CPU %.3f s = %.1f%% (goal < 10%%)\n", t.transferPauses,
                t.transferWall, t.transferCpu, 100.0 * t.transferCpu / t.transferWall);
    std::printf("  never early: %s", early ? "NO" : "yes");
    if (p99Goal > 0) std::printf("; p99 within %.0f us at every length: %s", p99Goal, over ? "NO" : "yes");
    std::printf(
        "\n  (rq wait: time the thread was runnable but waited for a core; preempt: switched out\n"
        "   while runnable. Both near 0 mean a late pause is the timer's; large ones, the load's.)\n");
    std::fflush(stdout);
}

void PrintSpread(const std::vector<PauseTable>& runs, double p99Goal) {
    if (runs.empty()) return;
    std::printf("\n%s: spread over %zu runs\n", runs.front().title.c_str(), runs.size());
    std::printf("  %4s %12s %12s %12s %10s %10s %16s\n", "ms", "p99 least us", "p99 median", "p99 largest", "worst us",
                "least us", "rq wait us/p max");
    // Rows are matched by position, not by length, so every run must have at least the rows of the
    // first, in the same order. Tables from MeasurePauseTable do.
    for (size_t row = 0; row < runs.front().rows.size(); ++row) {
        std::vector<double> p99;
        // least starts far above any real lateness so that the first row replaces it; worst starts
        // at 0, so it prints 0 if every pause was early.
        double worst = 0, least = 1e18, rq = 0;
        for (const PauseTable& t : runs) {
            const PauseRow& r = t.rows[row];
            p99.push_back(r.p99);
            worst = std::max(worst, r.worst);
            least = std::min(least, r.least);
            rq = std::max(rq, r.runQueueUsPerPause);
        }
        std::printf("  %4d %12.1f %12.1f %12.1f %10.1f %10.1f %16.1f\n", runs.front().rows[row].ms,
                    *std::min_element(p99.begin(), p99.end()), Median(p99), *std::max_element(p99.begin(), p99.end()),
                    worst, least, rq);
    }
    if (p99Goal > 0) std::printf("  goal: p99 <= %.0f us in every run, least >= 0\n", p99Goal);
    std::fflush(stdout);
}

}  // namespace quillet_bench
