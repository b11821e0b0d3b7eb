// What must hold after the chaos, checked from three sides: the database,
// the stations' production logs (CSV), and the serial numbers read back from
// the simulated devices that passed.
#pragma once

#include "bench/line/line_rig.h"
#include "line/db.h"

#include <map>
#include <string>
#include <vector>

namespace linebench {

struct StationRecords {
    std::string name;
    StationLog log;
    // The simulated operator's notes, one list per program start:
    // "mouse N serial HHHH written|passed" ("serial none" for no number).
    std::vector<std::vector<std::string>> devices;
};

struct LineFigures {
    long devices = 0;   // passed devices noted
    long attempts = 0;  // CSV lines of the job
    long passes = 0;    // of them, passes
    std::map<std::string, long> failsByOutcome;
    int damagedLines = 0;

    // Must be 0.
    long repeatedSerials = 0;       // mice whose number another mouse holds too (every mouse, passed or not)
    long devicesWithoutOneRow = 0;  // passed devices without exactly one passing row of their number
    long csvLinesMissing = 0;       // CSV lines whose attempt is not in the database
    long csvLinesDiffering = 0;     // stored with another number, outcome or station
    long overlappingBlocks = 0;     // pairs of blocks that held a number at the same time
    long flaggedPasses = 0;         // passes the server flagged as a second pass of a number
    long passesOutsideBlocks = 0;   // passes of a number the station held no block of

    long numbersLost = 0;          // handed out, never given back, never reported by an attempt
    long passesWithoutDevice = 0;  // passes of a number no passed mouse holds (a station killed between)
    long cutOffMice = 0;           // mice that got a number but never passed (their run cut off or failed)
    long deviceFailures = 0;       // runs that failed for another reason than the line's refusals

    bool Holds() const {
        return repeatedSerials == 0 && devicesWithoutOneRow == 0 && csvLinesMissing == 0 && csvLinesDiffering == 0 &&
               overlappingBlocks == 0 && flaggedPasses == 0 && passesOutsideBlocks == 0;
    }
};

// Throws line::db::Error when the database cannot be read.
LineFigures CheckLine(line::db::Connection& db, const std::string& job, const std::vector<StationRecords>& stations);

// CSV lines of `job` whose attempt the database does not have yet.
long AttemptsNotStored(line::db::Connection& db, const std::string& job, const std::vector<StationRecords>& stations);

// The figures, one a line; the must-be-0 ones say so.
void PrintFigures(const LineFigures& figures);

// A file's lines; none when it is not there.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace linebench
