/*
 * Builds the dashboard's JSON views and its CSV export from the line's database. LineView and
 * StationView put together the smaller queries for stations, jobs, hours, failures and attempts;
 * ParseUnitQuery turns search text into the query that UnitView answers. The SQL is joined from
 * shared text pieces that expect fixed table aliases, and results are read by column position, so
 * a query and the code that reads it must change together. Values from a request travel as
 * parameters and are not joined into the SQL. CsvExport reads through a cursor and needs an open
 * transaction around it.
 */
#include "line/dashboard_data.h"

#include "line/csv.h"
#include "line/serials.h"
#include "platform/records/outcome.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace line::dashboard {

namespace {

using nlohmann::json;

// A time column as UTC ISO 8601, which every browser reads.
std::string Iso(const std::string& column) {
    // The argument becomes part of the SQL, so pass only column names or expressions written in
    // the code, not text from a request.
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

// These strings are built at program start from top to bottom, and the sums below use them, so
// they must stay above.
const std::string kPassed = std::to_string(static_cast<int>(records::ResultCode::Passed));
const std::string kStopped = std::to_string(static_cast<int>(records::ResultCode::Stopped));
// Sums of attempt_counts by what became of the attempts.
const std::string kPassesSum = "sum(c.attempts) FILTER (WHERE c.outcome_code = " + kPassed + ")";
// Whatever neither passed nor was stopped counts as a fail, so a new result code is a fail without
// a change here. Each sum needs attempt_counts under the alias c, and is null when no row matches,
// hence the coalesce around it in the queries.
const std::string kFailsSum =
    "sum(c.attempts) FILTER (WHERE c.outcome_code NOT IN (" + kPassed + ", " + kStopped + "))";
const std::string kStoppedSum = "sum(c.attempts) FILTER (WHERE c.outcome_code = " + kStopped + ")";

// JSON null keeps "not known" apart from an empty text; NullableInt does the same for 0.
json NullableText(const db::Result& r, int row, int col) {
    return r.IsNull(row, col) ? json(nullptr) : json(r.Get(row, col));
}
json NullableInt(const db::Result& r, int row, int col) {
    return r.IsNull(row, col) ? json(nullptr) : json(r.GetInt(row, col));
}

// The share of passes among passes and fails: 95 and 5 give 0.95. Stopped attempts are not passed
// in, so they do not lower it. With neither passes nor fails the answer is null, as there is no
// share to show.
json Yield(int64_t passes, int64_t fails) {
    if (passes + fails == 0) return nullptr;
    return static_cast<double>(passes) / static_cast<double>(passes + fails);
}

// No id becomes SQL null, which the queries below read as "do not filter" through their IS NULL
// tests.
db::Param OptionalId(std::optional<int64_t> id) { return id ? db::Int(*id) : db::Param(); }

// The columns of an attempt the views list, and the joins they need.
const std::string kAttemptColumns = "a.attempt_id, " + Iso("a.logged_at") +
                                    ", s.name, j.name, a.slot, a.serial, a.outcome_code, a.outcome_name,"
                                    " a.outcome_step, a.outcome_detail, a.image_sha256, a.duplicate_of, a.host,"
                                    " a.duration_ms, a.program_version, a.result_text";
const std::string kAttemptJoins = " JOIN stations s ON s.id = a.station_id JOIN jobs j ON j.id = a.job_id";

// Reads the 16 columns of kAttemptColumns by position, 0 to 15. A column added in the middle there
// shifts those after it here. Serial and duplicate_of are the two handled as possibly null.
json AttemptRow(const db::Result& r, int row) {
    return json{{"id", r.Get(row, 0)},
                {"time", r.Get(row, 1)},
                {"station", r.Get(row, 2)},
                {"job", r.Get(row, 3)},
                {"slot", r.GetInt(row, 4)},
                {"serial", NullableInt(r, row, 5)},
                {"code", r.GetInt(row, 6)},
                {"name", r.Get(row, 7)},
                {"step", r.Get(row, 8)},
                {"detail", r.Get(row, 9)},
                {"image_sha256", r.Get(row, 10)},
                {"duplicate_of", NullableText(r, row, 11)},
                {"host", r.Get(row, 12)},
                {"duration_ms", r.GetInt(row, 13)},
                {"version", r.Get(row, 14)},
                {"result_text", r.Get(row, 15)}};
}

json AttemptRows(const db::Result& r) {
    json rows = json::array();
    for (int i = 0; i < r.Rows(); ++i) rows.push_back(AttemptRow(r, i));
    return rows;
}

std::vector<int64_t> Ids(const db::Result& r) {
    std::vector<int64_t> ids;
    ids.reserve(static_cast<size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) ids.push_back(r.GetInt(i, 0));
    return ids;
}

// Pads to four digits but does not cut longer numbers: 26 gives 001A and 74565 gives 12345. The
// buffer holds the 16 digits of the largest value.
std::string Hex4(int64_t serial) {
    char text[24];
    std::snprintf(text, sizeof text, "%04llX", static_cast<unsigned long long>(serial));
    return text;
}

}  // namespace

// One object per station, by name, with its heartbeat and its counts since midnight in the
// database session's time zone. Both are left joins, so a station that has sent no heartbeat or
// made no attempts today is still listed: offline, with nulls and zeros. The inner c is
// attempt_counts, as the sums need; the outer c is the grouped result.
json Stations(db::Connection& conn) {
    const std::string sql = "SELECT s.name, " + Iso("h.received_at") +
                            ", coalesce(h.received_at > now() - make_interval(secs => $1), false),"
                            " h.job, h.slots_busy, h.numbers_left, h.program_version,"
                            " coalesce(c.passes, 0), coalesce(c.fails, 0), coalesce(c.stopped, 0)"
                            " FROM stations s LEFT JOIN heartbeats h ON h.station_id = s.id"
                            " LEFT JOIN (SELECT c.station_id, " +
                            kPassesSum + " AS passes, " + kFailsSum + " AS fails, " + kStoppedSum +
                            " AS stopped FROM attempt_counts c WHERE c.bucket >= date_trunc('day', now())"
                            " GROUP BY c.station_id) c ON c.station_id = s.id ORDER BY s.name";
    auto r = conn.Exec(sql.c_str(), {db::Int(kOnlineWithinSeconds)});
    json stations = json::array();
    for (int i = 0; i < r.Rows(); ++i) {
        const int64_t passes = r.GetInt(i, 7), fails = r.GetInt(i, 8);
        stations.push_back({{"name", r.Get(i, 0)},
                            {"last_seen", NullableText(r, i, 1)},
                            {"online", r.GetBool(i, 2)},
                            {"job", NullableText(r, i, 3)},
                            {"slots_busy", NullableInt(r, i, 4)},
                            {"numbers_left", NullableInt(r, i, 5)},
                            {"version", NullableText(r, i, 6)},
                            {"passes", passes},
                            {"fails", fails},
                            {"stopped", r.GetInt(i, 9)},
                            {"yield", Yield(passes, fails)}});
    }
    return stations;
}

// The jobs worth showing: those named in a heartbeat of the last day, and the newest job even if
// no station has started it. With no jobs at all the list is empty, and the queries that take it
// match nothing.
std::vector<int64_t> LineJobIds(db::Connection& conn) {
    return Ids(conn.Exec(
        "SELECT id FROM jobs WHERE name IN (SELECT job FROM heartbeats WHERE received_at > now() - interval '1 day')"
        " OR id = (SELECT max(id) FROM jobs) ORDER BY id DESC"));
}

// The counts come from one statement, so they show the job's tables at one moment. Numbers still
// held by stations are the exception: they are what the heartbeats last reported and can lag
// behind, so the differences below are held at 0 or more.
json Jobs(db::Connection& conn, const std::vector<int64_t>& jobIds) {
    auto r = conn.Exec(
        "SELECT j.name, j.quantity, j.serial_first, j.serial_last, j.next_serial, j.handed_out,"
        " (SELECT count(*) FROM first_passes f WHERE f.job_id = j.id),"
        " (SELECT count(*) FROM returned_serials r WHERE r.job_id = j.id),"
        " (SELECT coalesce(sum(h.numbers_left), 0) FROM heartbeats h WHERE h.job = j.name),"
        " (SELECT count(*) FROM attempts a WHERE a.job_id = j.id AND a.duplicate_of IS NOT NULL)"
        " FROM jobs j WHERE j.id = ANY($1::bigint[]) ORDER BY j.id DESC",
        {db::IntArray(jobIds)});
    json jobs = json::array();
    for (int i = 0; i < r.Rows(); ++i) {
        // Example: quantity 1000, handed out 600, returned 20, 80 in blocks, 490 made, and at
        // least 400 assignable numbers left in the range. Then fresh is 400, used is 600 - 20 - 80
        // = 500, lost is 500 - 490 = 10, and left is 400 + 20 + 80 = 500.
        const int64_t quantity = r.GetInt(i, 1), next = r.GetInt(i, 4), handedOut = r.GetInt(i, 5);
        const int64_t made = r.GetInt(i, 6), returned = r.GetInt(i, 7), inBlocks = r.GetInt(i, 8);
        // Fresh numbers still to go out: the cap and the range both limit them.
        const int64_t fresh =
            std::max<int64_t>(0, std::min(quantity - handedOut, CountAssignable(next, r.GetInt(i, 3))));
        // Out of the job's pool for good: on a device, or lost.
        const int64_t used = std::max<int64_t>(0, handedOut - returned - inBlocks);
        // Used and left overlap with neither each other nor the lost count's base: returned
        // numbers and those in blocks were handed out, yet can still go on a device, so they count
        // as left.
        jobs.push_back({{"name", r.Get(i, 0)},
                        {"quantity", quantity},
                        {"serial_first", r.GetInt(i, 2)},
                        {"serial_last", r.GetInt(i, 3)},
                        {"made", made},
                        {"handed_out", handedOut},
                        {"returned", returned},
                        {"in_blocks", inBlocks},
                        {"used", used},
                        {"lost", std::max<int64_t>(0, used - made)},
                        {"left", fresh + returned + inBlocks},
                        {"duplicates", r.GetInt(i, 9)}});
    }
    return jobs;
}

// The last 24 hours, the current one included: at 14:25 the series runs from 15:00 yesterday to
// 14:00 today. It is the left side of the join, so an hour without attempts still gives a row with
// zeros and the chart has no gaps.
json Hours(db::Connection& conn, std::optional<int64_t> stationId) {
    // The station test belongs in the join's ON. In a WHERE it would drop the hours in which that
    // station did nothing.
    const std::string sql =
        "SELECT " + Iso("g.hour") + ", coalesce(" + kPassesSum + ", 0), coalesce(" + kFailsSum +
        ", 0) FROM generate_series(date_trunc('hour', now()) - interval '23 hours', date_trunc('hour', now()),"
        " interval '1 hour') AS g(hour)"
        " LEFT JOIN attempt_counts c ON c.bucket >= g.hour AND c.bucket < g.hour + interval '1 hour'"
        " AND ($1::bigint IS NULL OR c.station_id = $1) GROUP BY g.hour ORDER BY g.hour";
    auto r = conn.Exec(sql.c_str(), {OptionalId(stationId)});
    json hours = json::array();
    for (int i = 0; i < r.Rows(); ++i)
        hours.push_back({{"hour", r.Get(i, 0)}, {"passes", r.GetInt(i, 1)}, {"fails", r.GetInt(i, 2)}});
    return hours;
}

// Today's fails by code, the most frequent first and equal counts in code order. It leaves out the
// same two codes as kFailsSum, so the counts here add up to the fails that Stations shows for the
// day.
json Failures(db::Connection& conn, std::optional<int64_t> stationId) {
    const std::string sql =
        "SELECT c.outcome_code, sum(c.attempts) FROM attempt_counts c"
        " WHERE c.bucket >= date_trunc('day', now()) AND c.outcome_code NOT IN (" +
        kPassed + ", " + kStopped +
        ") AND ($1::bigint IS NULL OR c.station_id = $1)"
        " GROUP BY c.outcome_code ORDER BY 2 DESC, 1";
    auto r = conn.Exec(sql.c_str(), {OptionalId(stationId)});
    json failures = json::array();
    for (int i = 0; i < r.Rows(); ++i) {
        const int64_t code = r.GetInt(i, 0);
        failures.push_back({{"code", code},
                            {"name", std::string(records::ResultCodeName(static_cast<records::ResultCode>(code)))},
                            {"count", r.GetInt(i, 1)}});
    }
    return failures;
}

// The count covers all duplicates of the given jobs, while the list stops at the latest 10, so
// count can be larger than the list.
json Duplicates(db::Connection& conn, const std::vector<int64_t>& jobIds) {
    auto count =
        conn.Exec("SELECT count(*) FROM attempts WHERE duplicate_of IS NOT NULL AND job_id = ANY($1::bigint[])",
                  {db::IntArray(jobIds)});
    const std::string sql = "SELECT " + kAttemptColumns + " FROM attempts a" + kAttemptJoins +
                            " WHERE a.duplicate_of IS NOT NULL AND a.job_id = ANY($1::bigint[])"
                            " ORDER BY a.logged_at DESC LIMIT 10";
    return json{{"count", count.GetInt(0, 0)}, {"latest", AttemptRows(conn.Exec(sql.c_str(), {db::IntArray(jobIds)}))}};
}

// Newest first, with the attempt id settling equal times so that the order is steady. An empty
// before starts at the newest; otherwise only attempts logged earlier than that time are listed,
// which is how older pages are reached.
json LatestAttempts(db::Connection& conn, int limit, std::optional<int64_t> stationId, const std::string& before) {
    const std::string sql = "SELECT " + kAttemptColumns + " FROM attempts a" + kAttemptJoins +
                            " WHERE ($2::bigint IS NULL OR a.station_id = $2)"
                            " AND ($3::timestamptz IS NULL OR a.logged_at < $3)"
                            " ORDER BY a.logged_at DESC, a.attempt_id DESC LIMIT $1";
    // The values go by parameter number, not by their place in the SQL text: $1 is the LIMIT at
    // its end.
    return AttemptRows(conn.Exec(
        sql.c_str(), {db::Int(limit), OptionalId(stationId), before.empty() ? db::Param() : db::Text(before)}));
}

json LineView(db::Connection& conn) {
    // The time comes from the database, whose clock also decides the day's start and who is
    // online, so the page need not rely on the browser's clock.
    auto now = conn.Exec(("SELECT " + Iso("now()") + ", " + Iso("date_trunc('day', now())")).c_str());
    json stations = Stations(conn);
    json totals = {{"passes", 0}, {"fails", 0}, {"stopped", 0}};
    // Summed from the station rows already read, so the totals agree with the list even if
    // attempts arrive between the queries.
    for (const auto& s : stations)
        for (const char* key : {"passes", "fails", "stopped"})
            totals[key] = totals[key].get<int64_t>() + s[key].get<int64_t>();
    // Taken from the sums, not averaged over stations: 90 of 100 and 1 of 2 give 91/102, about
    // 0.89, where the mean of the two yields would be 0.70.
    totals["yield"] = Yield(totals["passes"].get<int64_t>(), totals["fails"].get<int64_t>());
    const auto jobIds = LineJobIds(conn);
    return json{{"now", now.Get(0, 0)},
                {"day_start", now.Get(0, 1)},
                {"stations", std::move(stations)},
                {"totals", std::move(totals)},
                {"jobs", Jobs(conn, jobIds)},
                {"hours", Hours(conn)},
                {"failures", Failures(conn)},
                {"duplicates", Duplicates(conn, jobIds)},
                {"attempts", LatestAttempts(conn, kLatestAttempts)}};
}

// An unknown name gives nullopt, which Route turns into a 404. The before time pages the attempts
// alone; the hours and failures stay those of the present.
std::optional<json> StationView(db::Connection& conn, const std::string& name, const std::string& before) {
    auto id = conn.Exec("SELECT id FROM stations WHERE name = $1", {db::Text(name)});
    if (id.Rows() == 0) return std::nullopt;
    const int64_t stationId = id.GetInt(0, 0);
    auto now = conn.Exec(("SELECT " + Iso("now()") + ", " + Iso("date_trunc('day', now())")).c_str());
    json stations = Stations(conn);
    // Picked from the full list, which is sent as well. It stays null if the station is gone by
    // the time the list is read.
    json station = nullptr;
    for (const auto& s : stations)
        if (s["name"] == name) station = s;
    return json{{"now", now.Get(0, 0)},
                {"day_start", now.Get(0, 1)},
                {"stations", std::move(stations)},
                {"station", std::move(station)},
                {"hours", Hours(conn, stationId)},
                {"failures", Failures(conn, stationId)},
                {"attempts", LatestAttempts(conn, kStationAttempts, stationId, before)}};
}

// Sets exactly one of the two fields, or returns nullopt. Whitespace goes first, wherever it
// stands, so "SN: 1a 2b" becomes SN:1a2b, then 1a2b, and gives serial 6699.
std::optional<UnitQuery> ParseUnitQuery(const std::string& text) {
    std::string q;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) q += c;
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // Only an attempt id can have 36 characters, since a serial has at most 8 digits and short
    // marks around them. Dashes must stand at 8, 13, 18 and 23; letters are lowered so that an id
    // typed in capitals is looked up in the same form.
    if (q.size() == 36) {
        std::string id;
        for (size_t i = 0; i < q.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? q[i] != '-' : !isHex(q[i])) return std::nullopt;
            id += static_cast<char>(std::tolower(static_cast<unsigned char>(q[i])));
        }
        return UnitQuery{id, std::nullopt};
    }
    // Only the typed text is lowered for the comparison, so a prefix must be given in lower case.
    auto strip = [&q](std::string_view prefix) {
        if (q.size() < prefix.size()) return;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(q[i])) != prefix[i]) return;
        q.erase(0, prefix.size());
    };
    // The order matters: sn:0x1A2B loses both prefixes, while 0xsn:1A2B keeps its sn: and is
    // refused below.
    strip("sn:");
    strip("0x");
    if (!q.empty() && (q.back() == 'h' || q.back() == 'H')) q.pop_back();
    // Eight digits give at most 4294967295, so stoll cannot overflow. An entry that was only a
    // prefix or an h is empty by now and is refused.
    if (q.empty() || q.size() > 8 || !std::all_of(q.begin(), q.end(), isHex)) return std::nullopt;
    return UnitQuery{std::nullopt, std::stoll(q, nullptr, 16)};
}

// Needs a query with one field set, as ParseUnitQuery makes it. A serial finds its attempts in
// every job; an attempt id first finds its job and serial, then lists that unit's attempts in that
// job alone. An id that is not found gives an empty list, not an error.
json UnitView(db::Connection& conn, const UnitQuery& query) {
    std::optional<int64_t> serial = query.serial, jobId;
    json result = {{"query", query.attemptId ? json(*query.attemptId) : json(Hex4(*query.serial))}};
    if (query.attemptId) {
        auto r = conn.Exec("SELECT job_id, serial FROM attempts WHERE attempt_id = $1", {db::Text(*query.attemptId)});
        if (r.Rows() == 0) {
            result["serial"] = nullptr;
            result["attempts"] = json::array();
            return result;
        }
        jobId = r.GetInt(0, 0);
        if (!r.IsNull(0, 1)) serial = r.GetInt(0, 1);
        // Without a serial there is no unit to follow, so the attempt is shown by itself.
        if (!serial) {
            const std::string sql =
                "SELECT " + kAttemptColumns + " FROM attempts a" + kAttemptJoins + " WHERE a.attempt_id = $1";
            result["serial"] = nullptr;
            result["attempts"] = AttemptRows(conn.Exec(sql.c_str(), {db::Text(*query.attemptId)}));
            return result;
        }
    }
    // Numbers repeat across jobs: one index probe per job.
    const std::string sql = "SELECT " + kAttemptColumns +
                            " FROM jobs j CROSS JOIN LATERAL (SELECT * FROM attempts x WHERE x.job_id = j.id"
                            " AND x.serial = $1) a JOIN stations s ON s.id = a.station_id"
                            " WHERE ($2::bigint IS NULL OR j.id = $2) ORDER BY a.logged_at, a.attempt_id LIMIT $3";
    result["serial"] = *serial;
    result["serial_hex"] = Hex4(*serial);
    // Oldest first, so the list reads as the unit's history; the limit applies to all jobs
    // together.
    result["attempts"] =
        AttemptRows(conn.Exec(sql.c_str(), {db::Int(*serial), OptionalId(jobId), db::Int(kUnitAttempts)}));
    return result;
}

namespace {

// The names stand in the order of the columns CsvExport selects, and their number sets how many
// cells Next reads from a row. Change both lists together.
const std::vector<std::string> kCsvHeader = {
    "time",         "station",         "job",         "slot",       "serial",       "serial_hex",
    "outcome_code", "outcome",         "step",        "detail",     "result_text",  "duration_ms",
    "image_sha256", "image_file",      "image_crc32", "host",       "device_path",  "vid_pid",
    "program",      "program_version", "times_left",  "attempt_id", "duplicate_of", "received_at"};

}  // namespace

CsvExport::CsvExport(db::Connection& conn, const std::string& from, const std::string& to, const std::string& station)
    : conn_(conn) {
    // The range includes from but not to, so two exports that meet at a time share no attempt. The
    // serial is selected twice: once as the decimal number and once for the cell that Next
    // rewrites in hex. The to_json form gives the times as ISO 8601 text.
    conn_.Exec(
        "DECLARE attempt_export NO SCROLL CURSOR FOR"
        " SELECT to_json(a.logged_at)#>>'{}', s.name, j.name, a.slot, a.serial, a.serial, a.outcome_code,"
        " a.outcome_name, a.outcome_step, a.outcome_detail, a.result_text, a.duration_ms, a.image_sha256,"
        " a.image_file, a.image_crc32, a.host, a.device_path, a.vid_pid, a.program, a.program_version,"
        " a.times_left, a.attempt_id, a.duplicate_of, to_json(a.received_at)#>>'{}'"
        " FROM attempts a JOIN stations s ON s.id = a.station_id JOIN jobs j ON j.id = a.job_id"
        " WHERE a.logged_at >= $1::timestamptz AND a.logged_at < $2::timestamptz AND ($3 = '' OR s.name = $3)"
        " ORDER BY a.logged_at, a.attempt_id",
        {db::Text(from), db::Text(to), db::Text(station)});
}

// The first call gives the header without touching the cursor; each later one fetches a batch.
// False means that this piece, which may still hold rows, is the last. If a batch were 1000, then
// 2500 rows would end with a piece of 500, and 2000 rows with an empty one.
bool CsvExport::Next(std::string& piece) {
    if (!headerSent_) {
        headerSent_ = true;
        // A byte-order mark: spreadsheets then read the file as UTF-8.
        piece = "\xEF\xBB\xBF" + CsvRow(kCsvHeader);
        return true;
    }
    auto r = conn_.Exec(("FETCH " + std::to_string(kCsvBatch) + " FROM attempt_export").c_str());
    std::vector<std::string> cells(kCsvHeader.size());
    for (int i = 0; i < r.Rows(); ++i) {
        for (size_t c = 0; c < cells.size(); ++c) cells[c] = r.Get(i, static_cast<int>(c));
        // Column 5 arrives as a decimal number and is replaced by its hex form; without a serial
        // the cell is left as read.
        if (!r.IsNull(i, 5)) cells[5] = Hex4(r.GetInt(i, 5));
        piece += CsvRow(cells);
    }
    return r.Rows() == kCsvBatch;
}

}  // namespace line::dashboard
