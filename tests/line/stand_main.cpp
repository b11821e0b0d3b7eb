// line_stand: real line servers (stand_servers.h) for an HTTP client under
// test in another program, such as the Windows tests under Wine. Prints the
// stand (stand.h) as KEY=VALUE lines and then "ready"; serves until its
// standard input closes or it gets SIGINT, SIGTERM or SIGHUP, then stops
// everything, its PostgreSQL cluster included.
#include "tests/line/stand_servers.h"

#include <cstdio>
#include <exception>

int main() {
    linetest::StandStop stop;
    try {
        const linetest::StandServers stand;
        std::fputs(linetest::StandText(stand.Addresses()).c_str(), stdout);
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        stop.Wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_stand: %s\n", e.what());
        return 1;
    }
    return 0;
}
