// What the dashboard shows, read from the line's database: each function is
// one query (or a few small ones) and returns the JSON the page draws. All
// of them only read; they run on the dashboard's connections, as a role
// that can do nothing else. Times are UTC ("2026-12-15T10:02:03.456Z");
// "today" begins at midnight in the database session's time zone (the
// database's TimeZone, or PGTZ in the server's environment).
//
// The line's figures (today, per hour, by reason) are sums over
// attempt_counts, kept per quarter hour with every upload; lists of attempts
// come from indexes on the attempts themselves.
#pragma once

#include "line/db.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace line::dashboard {

// A station is online while its latest heartbeat is this recent (stations
// send one every 5 s).
inline constexpr int kOnlineWithinSeconds = 30;
inline constexpr int kLatestAttempts = 20;
inline constexpr int kStationAttempts = 50;
inline constexpr int kUnitAttempts = 500;
// Rows per piece of a CSV export.
inline constexpr int kCsvBatch = 2000;

// Every station: its heartbeat (online, or since when not), slots busy,
// numbers left in its block, and today's passes, fails, stopped runs and
// first-pass yield (passes / (passes + fails); stopped runs are neither).
nlohmann::json Stations(db::Connection& conn);

// The jobs on the line: those named by a heartbeat of the last day, and
// the newest job.
std::vector<int64_t> LineJobIds(db::Connection& conn);
// Each job's devices made (first passes) against its quantity cap, and its
// serial numbers: handed out, waiting to go out again, in the stations'
// blocks, used, lost to gaps (used without a device made) and left.
nlohmann::json Jobs(db::Connection& conn, const std::vector<int64_t>& jobIds);

// Passes and fails per hour over the last 24 hours, oldest first, every
// hour present; of one station when stationId is set.
nlohmann::json Hours(db::Connection& conn, std::optional<int64_t> stationId = std::nullopt);

// Today's fails by result code, most first, with the code's name.
nlohmann::json Failures(db::Connection& conn, std::optional<int64_t> stationId = std::nullopt);

// Passes of a serial number that had passed before, in the given jobs:
// how many, and the latest few.
nlohmann::json Duplicates(db::Connection& conn, const std::vector<int64_t>& jobIds);

// The newest attempts by their log time; of one station, and older than
// `before` (a UTC time, for paging), when set.
nlohmann::json LatestAttempts(db::Connection& conn, int limit, std::optional<int64_t> stationId = std::nullopt,
                              const std::string& before = {});

// The whole line view: all of the above.
nlohmann::json LineView(db::Connection& conn);

// One station's view (with every station's state, to pick another);
// nothing for no such station.
std::optional<nlohmann::json> StationView(db::Connection& conn, const std::string& name,
                                          const std::string& before = {});

// What a search box takes: an attempt id (a UUID), or a serial number in
// hex as the programs show it ("1A2B", "0x1A2B", "1A2BH", "SN:1A2BH").
struct UnitQuery {
    std::optional<std::string> attemptId;
    std::optional<int64_t> serial;
};
std::optional<UnitQuery> ParseUnitQuery(const std::string& text);

// Every attempt on a unit: on the serial number (in any job), or on the
// attempt's serial number (the attempt alone when it wrote none). Oldest
// first.
nlohmann::json UnitView(db::Connection& conn, const UnitQuery& query);

// The attempts logged in [from, to), oldest first, as CSV: of one station
// when `station` is not empty. Opens a cursor in the transaction the caller
// has begun on `conn`; from and to are times PostgreSQL reads (ISO 8601);
// a bad one throws db::Error (DataError).
class CsvExport {
public:
    CsvExport(db::Connection& conn, const std::string& from, const std::string& to, const std::string& station);
    // The header first, then up to kCsvBatch rows a piece; false after the last.
    bool Next(std::string& piece);

private:
    db::Connection& conn_;
    bool headerSent_ = false;
};

}  // namespace line::dashboard
