// The updater's pauses measured on a thread set up like its worker, idle and
// with busy processes competing for the cores.
#pragma once

#include "platform/precise_wait.h"

#include <functional>
#include <string>

namespace quillet_bench {

// Busy loops (sh -c 'while :; do :; done'; threads on Windows) that compete
// for the cores while the object lives; they die with it, and with this
// process if it is killed.
class BusyLoad {
public:
    explicit BusyLoad(int loops);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;
    int Running() const;

private:
    struct Impl;
    Impl* impl_;
};

// Runs `perLength` pauses of each length the protocol uses through `pause`
// on a new thread prepared with PreparePunctualThread(wanted), then one
// transfer's worth of pauses (MS = reportDelayMs), and prints per length the
// share within 0.5 ms, the mean, 99th percentile and largest lateness, the
// least (never below 0: never early) and the thread's CPU share.
void PrintPauseTable(const std::string& title, const platform::PunctualThread& wanted, int perLength, int reportDelayMs,
                     const std::function<void(int)>& pause);

}  // namespace quillet_bench
