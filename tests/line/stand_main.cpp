// line_stand: real line servers (stand_servers.h) for an HTTP client under
// test in another program, such as the Windows tests under Wine. Prints the
// stand (stand.h) as KEY=VALUE lines and then "ready"; serves until its
// standard input closes or it gets SIGINT, SIGTERM or SIGHUP, then stops
// everything, its PostgreSQL cluster included.
#include "tests/line/stand_servers.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

int main() {
    // Blocked in every thread, taken by the signal descriptor below.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    try {
        const linetest::StandServers stand;
        std::fputs(linetest::StandText(stand.Addresses()).c_str(), stdout);
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        pollfd waits[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        for (;;) {
            if (poll(waits, 2, -1) < 0) continue;  // EINTR
            if (waits[1].revents) break;
            if (waits[0].revents) {
                char buffer[256];
                if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_stand: %s\n", e.what());
        return 1;
    }
    return 0;
}
