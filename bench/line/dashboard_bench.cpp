// line_dashboard_bench --db CONNINFO [--runs N]: runs each of the
// dashboard's queries N times (default 200, after 5 unmeasured) on one
// connection set up as the dashboard's are, and prints each one's median
// and 99th percentile in milliseconds. The database is a line's, filled by
// generate.sql (bench/line/run.sh).
#include "line/dashboard.h"
#include "line/dashboard_data.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the printed table: run makes the whole call on the connection it gets and returns
// nothing, so Run can time them all in the same loop.
struct Query {
    const char* name;
    std::function<void(line::db::Connection&)> run;
};

// Nearest-rank percentile without interpolation. The argument arrives unsorted and is a copy, so
// the caller's list keeps its order. With 200 values, share 0.99 gives 0.99 * 199 = 197.01, so
// index 197; share 0.5 gives 99.5, which lround takes up to index 100. The list must hold at least
// one value, because size() - 1 would wrap on an empty one.
double Percentile(std::vector<double> sorted, double share) {
    std::sort(sorted.begin(), sorted.end());
    const auto at = static_cast<size_t>(std::lround(share * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(at, sorted.size() - 1)];
}

int Run(const std::string& conninfo, int runs) {
    auto conn = line::db::Connection::Open(conninfo);
    conn.ExecScript(line::DashboardSessionSettings());
    const int64_t attempts = conn.Exec("SELECT count(*) FROM attempts").GetInt(0, 0);
    const int64_t counts = conn.Exec("SELECT count(*) FROM attempt_counts").GetInt(0, 0);
    // A station, a serial number of the current job and a recent attempt to look up.
    const std::string station = conn.Exec("SELECT name FROM stations ORDER BY id DESC LIMIT 1").Get(0, 0);
    // The lookups read row 0 of this result, so the database needs at least one attempt with a
    // serial number.
    auto recent =
        conn.Exec("SELECT attempt_id, serial FROM attempts WHERE serial IS NOT NULL ORDER BY logged_at DESC LIMIT 1");
    const std::string attemptId = recent.Get(0, 0);
    const int64_t serial = recent.GetInt(0, 1);
    // Both ends come from the database's clock in a single statement, so they are exactly one hour
    // apart, and every export run covers the same span.
    auto hour = conn.Exec(
        "SELECT to_char((now() - interval '1 hour') AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
        " to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')");
    const std::string from = hour.Get(0, 0), to = hour.Get(0, 1);
    const int64_t stationId = conn.Exec("SELECT id FROM stations ORDER BY id DESC LIMIT 1").GetInt(0, 0);
    size_t exported = 0;

    // The lambdas capture this function's locals by reference, so the list must not outlive Run.
    // Where a query needs the line's job ids, looking them up is part of the measured time.
    const std::vector<Query> queries = {
        {"stations", [](auto& c) { line::dashboard::Stations(c); }},
        {"jobs", [](auto& c) { line::dashboard::Jobs(c, line::dashboard::LineJobIds(c)); }},
        {"hours", [](auto& c) { line::dashboard::Hours(c); }},
        {"failures", [](auto& c) { line::dashboard::Failures(c); }},
        {"duplicates", [](auto& c) { line::dashboard::Duplicates(c, line::dashboard::LineJobIds(c)); }},
        {"live (latest 20)", [](auto& c) { line::dashboard::LatestAttempts(c, line::dashboard::kLatestAttempts); }},
        {"line view (all above)", [](auto& c) { line::dashboard::LineView(c); }},
        {"station view", [&](auto& c) { line::dashboard::StationView(c, station); }},
        {"station hours", [&](auto& c) { line::dashboard::Hours(c, stationId); }},
        {"unit by serial",
         [&](auto& c) {
             line::dashboard::UnitView(c, {std::nullopt, serial});
         }},
        {"unit by attempt",
         [&](auto& c) {
             line::dashboard::UnitView(c, {attemptId, std::nullopt});
         }},
        {"export 1 hour (CSV)",
         [&](auto& c) {
             line::db::Transaction tx(c);
             line::dashboard::CsvExport csv(c, from, to, "");
             std::string piece;
             exported = 0;
             // The piece is counted before the loop looks at more, so rows delivered by the last
             // call to Next are included.
             for (bool more = true; more;) {
                 piece.clear();
                 more = csv.Next(piece);
                 exported += static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
             }
             tx.Commit();
         }},
    };

    std::printf("attempts %lld, attempt_counts rows %lld, runs %d\n", static_cast<long long>(attempts),
                static_cast<long long>(counts), runs);
    std::printf("%-24s %10s %10s\n", "query", "p50 ms", "p99 ms");
    for (const auto& q : queries) {
        // Five unmeasured runs first, so that cold caches do not show up as the slowest times.
        for (int i = 0; i < 5; ++i) q.run(conn);
        std::vector<double> ms;
        ms.reserve(static_cast<size_t>(runs));
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            q.run(conn);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("%-24s %10.2f %10.2f\n", q.name, Percentile(ms, 0.5), Percentile(ms, 0.99));
    }
    // The export sets the count back to 0 on each run, so this is the last run's figure and not a
    // sum.
    std::printf("(the hour's export had %zu rows with its header)\n", exported);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string conninfo;
    int runs = 200;
    // Arguments are read in pairs of option and value; an unknown pair is skipped, and so is a
    // last word without a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--db") == 0) conninfo = argv[i + 1];
        // At least 1, also when atoi gets no number and returns 0: Percentile needs a value to
        // pick.
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        return Run(conninfo, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_dashboard_bench: %s\n", e.what());
        return 1;
    }
}
