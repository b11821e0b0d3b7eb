// Real line servers for an HTTP client under test (see stand.h), on
// loopback: a database of the test program's cluster (line_fixture.h) with
// a job and a station, one server over HTTP and two over HTTPS, a listener
// that never answers and a port that refuses. The authorities and
// certificates are made now; their files go in the cluster's folder.
#pragma once

#include "tests/line/line_fixture.h"
#include "tests/line/stand.h"

#include <memory>
#include <thread>
#include <vector>

namespace linetest {

// How a stand program stops: its standard input closes, or SIGINT, SIGTERM
// or SIGHUP comes. Made first, before any thread, so that every thread has
// those signals blocked and only Wait() takes them.
class StandStop {
public:
    StandStop();
    ~StandStop();
    StandStop(const StandStop&) = delete;
    StandStop& operator=(const StandStop&) = delete;
    void Wait();

private:
    int signals_ = -1;
};

class StandServers {
public:
    // Throws std::runtime_error when a part cannot start.
    StandServers();
    ~StandServers();
    StandServers(const StandServers&) = delete;
    StandServers& operator=(const StandServers&) = delete;

    const Stand& Addresses() const { return stand_; }

private:
    void Hold();

    Stand stand_;
    std::vector<std::unique_ptr<LineServer>> servers_;
    int silent_ = -1, refused_ = -1;
    std::thread holder_;     // takes the silent listener's connections
    std::vector<int> held_;  // the holder's until it is joined
};

}  // namespace linetest
