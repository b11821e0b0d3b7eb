/*
 * Cross-checks one job from three sides and counts where they disagree. CheckLine loads the job's
 * stored attempts into a map keyed by attempt id and looks up each log row there, then matches the
 * numbers in the operators' device notes against the passing rows, and lastly lets SQL count over
 * the leased blocks. AttemptsNotStored does the log side alone, with the same row filter. The
 * database is read in several separate queries, so the figures are sure to agree with each other
 * only when nothing is being written meanwhile.
 */
#include "bench/line/line_invariants.h"

#include "platform/records/outcome.h"
#include "platform/records/production_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

namespace linebench {

namespace {

// Every field is kept as text, so a row can be compared with the CSV columns directly.
struct StoredAttempt {
    std::string serial;  // decimal; empty for none
    std::string outcome;
    std::string station;
};

// Exactly one job must carry the name. An unknown one throws instead of yielding an id that
// matches nothing, which would make every figure look like a clean zero.
int64_t JobId(line::db::Connection& db, const std::string& job) {
    const auto r = db.Exec("SELECT id FROM jobs WHERE name = $1", {line::db::Text(job)});
    if (r.Rows() != 1) throw line::db::Error("no job " + job);
    return r.GetInt(0, 0);
}

// The coalesce turns a NULL serial into an empty string, the same form SerialAsStored gives a
// field without a number, so "no number" on both sides compares equal.
std::unordered_map<std::string, StoredAttempt> StoredAttempts(line::db::Connection& db, int64_t job) {
    const auto r = db.Exec(
        "SELECT a.attempt_id::text, coalesce(a.serial::text, ''), a.outcome_code::text, s.name"
        " FROM attempts a JOIN stations s ON s.id = a.station_id WHERE a.job_id = $1",
        {line::db::Int(job)});
    std::unordered_map<std::string, StoredAttempt> stored;
    for (int i = 0; i < r.Rows(); ++i) stored[r.Get(i, 0)] = {r.Get(i, 1), r.Get(i, 2), r.Get(i, 3)};
    return stored;
}

// The statement must take the job id as its only parameter and return one row. A bare count(*)
// does so even when nothing matches, so reading row 0 needs no check.
int64_t CountOf(line::db::Connection& db, const char* sql, int64_t job) {
    return db.Exec(sql, {line::db::Int(job)}).GetInt(0, 0);
}

// A CSV line's number as the database keeps it (decimal), or empty.
std::string SerialAsStored(const std::string& field) {
    const auto serial = records::ParseSerialField(field);
    return serial ? std::to_string(*serial) : std::string();
}

// A devices-file line: "mouse N serial HHHH written|passed".
struct MouseNote {
    std::string mouse;
    std::optional<uint32_t> serial;  // none: "serial none"
    bool passed = false;
};
// Needs five words; a line that was cut short fails the extraction or the test of the last word
// and is dropped whole, so "mouse 3 serial 0100 pass" counts for nothing. Words after the fifth
// are ignored.
std::optional<MouseNote> ParseNote(const std::string& line) {
    std::istringstream in(line);
    std::string mouseWord, serialWord, serial, what;
    MouseNote note;
    if (!(in >> mouseWord >> note.mouse >> serialWord >> serial >> what) || mouseWord != "mouse" ||
        serialWord != "serial" || (what != "written" && what != "passed"))
        return std::nullopt;
    note.serial = records::ParseSerialField(serial);
    note.passed = what == "passed";
    return note;
}

}  // namespace

// A file that cannot be opened leaves the stream failed, so the loop never runs. A last line
// without a newline is still returned.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Skips rows of other jobs and rows without an attempt id, as CheckLine does, so for the same
// records and database state this equals its csvLinesMissing. The comparison adds 1 for an absent
// id and 0 otherwise.
long AttemptsNotStored(line::db::Connection& db, const std::string& job, const std::vector<StationRecords>& stations) {
    const auto stored = StoredAttempts(db, JobId(db, job));
    long missing = 0;
    for (const auto& s : stations)
        for (const auto& row : s.log.rows)
            if (row[records::ColJob] == job && !row[records::ColAttemptId].empty())
                missing += stored.count(row[records::ColAttemptId]) == 0;
    return missing;
}

// Throws when the job name does not match one row. Among the block counts, the overlap query joins
// leases with b.lease_id > a.lease_id, so a pair is seen from one side only, and DISTINCT folds
// its shared numbers together: leases 3 and 7 sharing ten numbers count once. Numbers that the
// lower lease gave back before the higher one was created do not count as shared.
LineFigures CheckLine(line::db::Connection& db, const std::string& job, const std::vector<StationRecords>& stations) {
    const int64_t jobId = JobId(db, job);
    LineFigures f;

    // The logs against the database.
    const auto stored = StoredAttempts(db, jobId);
    for (const auto& s : stations) {
        // Damaged lines are counted for the whole log, whichever job they belonged to.
        f.damagedLines += s.log.damagedLines;
        for (const auto& row : s.log.rows) {
            if (row[records::ColJob] != job || row[records::ColAttemptId].empty()) continue;
            ++f.attempts;
            const std::string& code = row[records::ColOutcomeCode];
            if (code == "0") {
                ++f.passes;
            } else {
                ++f.failsByOutcome[row[records::ColOutcomeName]];
                // The simulated mice never fail by themselves.
                const int number = std::atoi(code.c_str());
                // Relies on the line's refusals lying side by side in ResultCode, both ends
                // included. A refusal code added outside this range would be counted as a device
                // failure.
                const bool line = number >= static_cast<int>(records::ResultCode::WrongImage) &&
                                  number <= static_cast<int>(records::ResultCode::JobSerialsUsedUp);
                if (!line) ++f.deviceFailures;
            }
            const auto it = stored.find(row[records::ColAttemptId]);
            if (it == stored.end()) {
                // Leaving here keeps the two figures apart: a row is either missing or differing,
                // never both. A differing row also counts once, however many of its fields differ.
                ++f.csvLinesMissing;
                continue;
            }
            const StoredAttempt& a = it->second;
            if (a.serial != SerialAsStored(row[records::ColSerial]) || a.outcome != row[records::ColOutcomeCode] ||
                a.station != row[records::ColStation])
                ++f.csvLinesDiffering;
        }
    }

    // The devices against each other and the database.
    std::map<uint32_t, long> passRows;
    // Passes without a number are left out, and grouping gives one row per serial, so the map
    // holds how often each number passed.
    const auto passes = db.Exec(
        "SELECT serial, count(*) FROM attempts WHERE job_id = $1 AND outcome_code = 0 AND serial IS NOT NULL"
        " GROUP BY serial",
        {line::db::Int(jobId)});
    for (int i = 0; i < passes.Rows(); ++i) passRows[static_cast<uint32_t>(passes.GetInt(i, 0))] = passes.GetInt(i, 1);
    // Each mouse's number as it holds it at the end: the last one written
    // into it (or, for one never seen written, the one it passed with).
    std::map<uint32_t, long> miceHolding;
    std::set<uint32_t> passedSerials;
    for (const auto& s : stations) {
        for (const auto& file : s.devices) {
            // Kept per file because mice are numbered anew at each program start: mouse 1 in two
            // files is two mice. miceHolding, declared outside the loops, is what compares numbers
            // across starts and stations.
            std::map<std::string, std::optional<uint32_t>> holds;
            std::set<std::string> passedMice;
            for (const auto& line : file) {
                const auto note = ParseNote(line);
                if (!note) continue;
                if (!note->passed) {
                    // A later write replaces an earlier one, so a mouse written with 5 and then 6
                    // holds only 6, and another mouse holding 5 is no repeat.
                    holds[note->mouse] = note->serial;
                    continue;
                }
                ++f.devices;
                passedMice.insert(note->mouse);
                if (!holds.count(note->mouse)) holds[note->mouse] = note->serial;
                // A passed device without a number goes to end() and so counts as lacking its row.
                // The end() test has to come first, since rows->second may only be read for a
                // found entry; a count above 1 means the number passed more than once.
                const auto rows = note->serial ? passRows.find(*note->serial) : passRows.end();
                if (rows == passRows.end() || rows->second != 1) ++f.devicesWithoutOneRow;
                if (note->serial) passedSerials.insert(*note->serial);
            }
            for (const auto& [mouse, serial] : holds) {
                // The first holder of a number is free and each further one adds 1, so three mice
                // with the same number give 2. Mice without a number are not compared.
                if (serial && ++miceHolding[*serial] > 1) ++f.repeatedSerials;
                if (!passedMice.count(mouse)) ++f.cutOffMice;
            }
        }
    }
    // Adds rows, not numbers: a number stored as passed twice and noted by no device adds 2.
    for (const auto& [serial, rows] : passRows)
        if (!passedSerials.count(serial)) f.passesWithoutDevice += rows;

    // The blocks.
    f.overlappingBlocks = CountOf(db,
                                  "SELECT count(DISTINCT (a.lease_id, b.lease_id)) FROM lease_serials a"
                                  " JOIN lease_serials b ON b.job_id = a.job_id AND b.serial = a.serial"
                                  "  AND b.lease_id > a.lease_id"
                                  " JOIN leases lb ON lb.id = b.lease_id"
                                  " WHERE a.job_id = $1 AND (a.returned_at IS NULL OR a.returned_at > lb.created_at)",
                                  jobId);
    f.flaggedPasses =
        CountOf(db, "SELECT count(*) FROM attempts WHERE job_id = $1 AND duplicate_of IS NOT NULL", jobId);
    // Whether the block was returned is not looked at; it is enough that a lease of the same
    // station contained the number. A pass with a NULL serial matches no block and is counted.
    f.passesOutsideBlocks =
        CountOf(db,
                "SELECT count(*) FROM attempts a WHERE a.job_id = $1 AND a.outcome_code = 0"
                " AND NOT EXISTS (SELECT 1 FROM lease_serials ls JOIN leases l ON l.id = ls.lease_id"
                "  WHERE ls.job_id = a.job_id AND ls.serial = a.serial"
                "  AND l.station_id = a.station_id)",
                jobId);
    // An attempt of any outcome uses a number up, so failed ones are not lost. If a block of ten
    // was never returned and seven of its numbers appear in attempts, three are counted.
    f.numbersLost = CountOf(db,
                            "SELECT count(*) FROM lease_serials ls WHERE ls.job_id = $1 AND ls.returned_at IS NULL"
                            " AND NOT EXISTS (SELECT 1 FROM attempts a WHERE a.job_id = ls.job_id"
                            "  AND a.serial = ls.serial)",
                            jobId);
    return f;
}

void PrintFigures(const LineFigures& f) {
    // Only the figures printed through this can be marked as violated; they are the same seven
    // that LineFigures::Holds tests, so a new rule belongs in both places.
    const auto must = [](const char* what, long value) {
        std::printf("%-58s %8ld  (must be 0)%s\n", what, value, value ? "  <-- VIOLATED" : "");
    };
    std::printf("%-58s %8ld\n", "devices programmed (noted by the simulated operators)", f.devices);
    std::printf("%-58s %8ld\n", "attempts in the stations' logs", f.attempts);
    std::printf("%-58s %8ld\n", "passes", f.passes);
    for (const auto& [outcome, count] : f.failsByOutcome)
        std::printf("  %-56s %8ld\n", ("failed: " + outcome).c_str(), count);
    // This count is an int, unlike the long figures around it, hence %8d and not %8ld.
    if (f.damagedLines)
        std::printf("%-58s %8d\n", "damaged log lines (a station killed while writing)", f.damagedLines);
    must("serials read from the devices that repeat (all mice)", f.repeatedSerials);
    must("passed devices without exactly one row in the database", f.devicesWithoutOneRow);
    must("CSV lines missing from the database", f.csvLinesMissing);
    must("CSV lines stored with another number, outcome or station", f.csvLinesDiffering);
    must("overlapping blocks", f.overlappingBlocks);
    must("passes the server flagged as a repeated number", f.flaggedPasses);
    must("passes of a number outside the station's blocks", f.passesOutsideBlocks);
    // From here on a nonzero value breaks no rule: a run that is killed or cut off can leave such
    // numbers and mice behind.
    std::printf("%-58s %8ld\n", "numbers lost to gaps", f.numbersLost);
    std::printf("%-58s %8ld\n", "passes of a number no passed mouse holds", f.passesWithoutDevice);
    std::printf("%-58s %8ld\n", "mice given a number that never passed (run cut off)", f.cutOffMice);
    if (f.deviceFailures)
        std::printf("%-58s %8ld  (the run folder is kept)\n", "runs that failed at the mouse, not at the line",
                    f.deviceFailures);
}

}  // namespace linebench
