/*
 * Turns a plan's fault counts into a timed list of events and words each one for a log.
 * MakeSchedule draws everything from one seeded generator, so the same arguments give the same
 * schedule with the same standard library. Describe only formats an event and changes nothing.
 */
#include "bench/line/chaos_schedule.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace linebench {

// Needs at least one station and one server, and minGap no greater than maxGap, or the
// distributions below have invalid ranges.
std::vector<ChaosEvent> MakeSchedule(uint64_t seed, const ChaosPlan& plan, int stations, int servers) {
    std::mt19937_64 random(seed);
    std::vector<ChaosKind> kinds;
    kinds.insert(kinds.end(), plan.stationKills, ChaosKind::KillStation);
    kinds.insert(kinds.end(), plan.serverRestarts, ChaosKind::RestartServer);
    kinds.insert(kinds.end(), plan.databaseRestarts, ChaosKind::RestartDatabase);
    kinds.insert(kinds.end(), plan.serverStops, ChaosKind::StopServers);
    std::shuffle(kinds.begin(), kinds.end(), random);

    std::uniform_real_distribution<double> gap(plan.minGap, plan.maxGap);
    std::uniform_real_distribution<double> stationPause(0.2, 2.0);
    std::uniform_int_distribution<int> station(0, stations - 1), server(0, servers - 1), coin(0, 1);
    std::vector<ChaosEvent> schedule;
    double at = 0;
    for (const ChaosKind kind : kinds) {
        ChaosEvent event;
        event.kind = kind;
        // Advances the clock first, then stores it. A gap of 5 s puts the first event at 5; with a
        // pause of 1.5 s the next gap starts at 6.5.
        event.at = at += gap(random);
        switch (kind) {
        case ChaosKind::KillStation:
            // The order of the draws is part of what a seed means: adding or swapping one changes
            // the events after it.
            event.target = station(random);
            event.crash = coin(random) == 1;
            event.pause = stationPause(random);
            break;
        case ChaosKind::RestartServer:
            event.target = server(random);
            event.crash = coin(random) == 1;
            break;
        case ChaosKind::RestartDatabase:
            break;
        case ChaosKind::StopServers:
            event.pause = plan.stopSeconds;
            break;
        }
        at += event.pause;
        schedule.push_back(event);
    }
    return schedule;
}

std::string Describe(const ChaosEvent& event, const std::vector<std::string>& stationNames) {
    char text[160];
    switch (event.kind) {
    case ChaosKind::KillStation:
        // at() throws if there is no name for the target station.
        std::snprintf(text, sizeof text, "t=%6.1f s: kill -9 %s%s, started again after %.1f s", event.at,
                      stationNames.at(static_cast<size_t>(event.target)).c_str(),
                      event.crash ? " as soon as a number is written into a mouse" : "", event.pause);
        break;
    // Targets count from 0, the printed servers from 1.
    case ChaosKind::RestartServer:
        std::snprintf(text, sizeof text, "t=%6.1f s: line server %d restarted (%s)", event.at, event.target + 1,
                      event.crash ? "SIGKILL" : "SIGTERM");
        break;
    case ChaosKind::RestartDatabase:
        std::snprintf(text, sizeof text, "t=%6.1f s: PostgreSQL restarted (pg_ctl stop -m immediate)", event.at);
        break;
    case ChaosKind::StopServers:
        std::snprintf(text, sizeof text, "t=%6.1f s: every line server stopped for %.0f s", event.at, event.pause);
        break;
    }
    return text;
}

}  // namespace linebench
