// The updater's pauses measured on a thread set up like its worker, idle and
// with busy processes competing for the cores.
#pragma once

#include "platform/precise_wait.h"

#include <functional>
#include <string>
#include <vector>

namespace quillet_bench {

// The pauses of one length: lateness (never below 0: never early), the
// thread's CPU share, and what the scheduler did to it.
struct PauseRow {
    int ms = 0;
    int count = 0;
    double within = 0;                               // share within 0.5 ms, %
    double mean = 0, p99 = 0, worst = 0, least = 0;  // lateness, us
    double cpu = 0;                                  // the thread's CPU share, %
    bool schedKnown = false;
    double runQueueUsPerPause = 0;  // waited for a core, per pause
    double switchesPer100 = 0;      // preempted while runnable, per 100 pauses
};

struct PauseTable {
    std::string title;
    platform::PunctualThread got;
    std::vector<PauseRow> rows;
    int transferPauses = 0;
    double transferWall = 0, transferCpu = 0;  // s
};

// Runs `perLength` pauses of each length the protocol uses through `pause`
// on a new thread prepared with PreparePunctualThread(wanted), then one
// transfer's worth of pauses (MS = reportDelayMs).
PauseTable MeasurePauseTable(const std::string& title, const platform::PunctualThread& wanted, int perLength,
                             int reportDelayMs, const std::function<void(int)>& pause);

// One table; `p99Goal` (us) is the goal for its 99th percentile, 0 none.
void PrintPauseTable(const PauseTable& table, double p99Goal);

// Several runs of one table: per length the least, median and largest 99th
// percentile, the largest lateness and the least one, and the run-queue wait.
void PrintSpread(const std::vector<PauseTable>& runs, double p99Goal);

}  // namespace quillet_bench
