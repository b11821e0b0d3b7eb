// What the chaos run does to the line, and when: a schedule made from a
// seed, so a run that found something can be run again as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linebench {

enum class ChaosKind {
    KillStation,      // kill -9 a station's program (with `crash`: just after a number went
                      // into one of its mice), start it again after `pause`
    RestartServer,    // stop a line server (SIGTERM, or SIGKILL when `crash`) and start it again
    RestartDatabase,  // pg_ctl stop -m immediate, then start PostgreSQL again
    StopServers,      // every line server away for `pause` seconds
};

struct ChaosEvent {
    double at = 0;  // seconds after the stations started
    ChaosKind kind = ChaosKind::KillStation;
    int target = 0;  // the station (KillStation) or server (RestartServer)
    bool crash = false;
    double pause = 0;
};

// How many of each, and the time between two.
struct ChaosPlan {
    int stationKills = 0;
    int serverRestarts = 0;
    int databaseRestarts = 0;
    int serverStops = 0;
    double stopSeconds = 20;
    double minGap = 8, maxGap = 16;  // seconds from the end of one to the next
};

// Every event of the plan once, in an order and at times drawn from `seed`;
// the gaps count from the end of the event before (its pause included).
std::vector<ChaosEvent> MakeSchedule(uint64_t seed, const ChaosPlan& plan, int stations, int servers);

// "t=12.3 s: kill -9 station-2, back after 1.4 s".
std::string Describe(const ChaosEvent& event, const std::vector<std::string>& stationNames);

}  // namespace linebench
