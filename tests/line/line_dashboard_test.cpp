// The dashboard against a real PostgreSQL: its figures are the database's,
// its viewer tokens guard it, its CSV cannot turn into formulas, a unit is
// found by its serial number or an attempt, and its page holds no code or
// text that could run another's markup.
#include "line/admin.h"
#include "line/csv.h"
#include "line/dashboard.h"
#include "line/dashboard_data.h"
#include "platform/records/outcome.h"
#include "tests/line/line_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

namespace linetest {
namespace {

using nlohmann::json;

// Adds to LineTest the helpers these tests share: Upload and Heartbeat write as a station does,
// through the station API, and Page reads as a browser does. Attempts are dated relative to the
// database's clock, because the queries they are checked against measure from its now().
class LineDashboardTest : public LineTest {
protected:
    // A log time `minutes` before the database's now, as a station writes it.
    std::string Ago(double minutes) {
        // Fractions and negative values work too: Ago(0.5) is 30 seconds back, Ago(-1) a minute
        // ahead. The text ends in Z instead of an offset, so it holds no plus sign that would need
        // escaping when a test puts it in a query string.
        return Admin()
            .Exec(
                "SELECT to_char((now() - make_interval(secs => $1)) AT TIME ZONE 'UTC',"
                " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')",
                {std::to_string(minutes * 60)})
            .Get(0, 0);
    }

    // The same n always gives the same attempt id, which is how tests send an attempt twice or
    // look it up again through TestUuid(n). The fixed timestamp of AttemptJson is replaced, since
    // a fixed date would fall outside the views' time windows.
    json Attempt(uint64_t n, const std::string& job, std::optional<int64_t> serial, double minutesAgo, int code = 0,
                 const std::string& name = "passed") {
        json a = AttemptJson(TestUuid(n), job, serial, code, name);
        a["timestamp"] = Ago(minutesAgo);
        return a;
    }

    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper; the
    // test that called it goes on, with the failure recorded.
    void Upload(const std::string& token, const std::vector<json>& attempts) {
        const auto r = Post("/v1/attempts", {{"attempts", json(attempts)}}, token);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // Passes and fails are sent as 0 on purpose of the comparison: the line view's counts are
    // checked against the attempts, so a view that took them from the heartbeat would show zeros
    // and fail.
    void Heartbeat(const std::string& token, const std::string& job, int slotsBusy, int numbersLeft) {
        const auto r = Post("/v1/heartbeat",
                            {{"job", job},
                             {"slots_busy", slotsBusy},
                             {"passes", 0},
                             {"fails", 0},
                             {"numbers_left", numbersLeft},
                             {"image_sha256", ""},
                             {"program_version", "1.0.0"}},
                            token);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // Uses EXPECT because a function that returns a value cannot use ASSERT. The body is therefore
    // parsed even after a wrong status, and the status line in the failure shows what came back.
    json Page(const std::string& path, const std::vector<std::string>& headers = {}) {
        const auto r = GetPage(path, headers);
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return r.Json();
    }
};

// Every figure of the line view against counts straight from the attempts:
// today per station, per hour, by reason, the job's numbers, the alarm and
// the newest attempts. A batch sent twice counts once.
TEST_F(LineDashboardTest, TheLineViewsFiguresAreTheDatabases) {
    // The range holds 256 numbers but the job wants 200, so the figures below have to start from
    // the quantity, not from the size of the range.
    CreateJob("j", 0x0100, 0x01FF, 200, 16);
    const std::string a = AddStation("bench-a"), b = AddStation("bench-b");
    AddStation("bench-idle");
    ASSERT_EQ(Post("/v1/lease", {{"job", "j"}}, a).status, 200);  // 16 numbers out
    // Bench-a reports 10 of its 16 numbers left, which gives the job's in_blocks of 10 and used of
    // 6 further down.
    Heartbeat(a, "j", 3, 10);
    Heartbeat(b, "j", 0, 0);
    // The heartbeat request has no time field, so the only way to make bench-b look silent is to
    // age its stored row.
    Admin().Exec(
        "UPDATE heartbeats SET received_at = now() - interval '2 hours'"
        " WHERE station_id = (SELECT id FROM stations WHERE name = 'bench-b')");

    // Five passes (0x100 to 0x104), three failures and one stopped attempt. Attempts 6 and 9 carry
    // no serial, and the failures on 0x105 and 0x106 must not count as made numbers.
    const std::vector<json> fromA = {Attempt(1, "j", 0x100, 1),
                                     Attempt(2, "j", 0x101, 5),
                                     Attempt(3, "j", 0x102, 20),
                                     Attempt(4, "j", 0x103, 70),
                                     Attempt(5, "j", 0x104, 130),
                                     Attempt(6, "j", std::nullopt, 2, 14, "erase-failed"),
                                     Attempt(7, "j", 0x105, 65, 14, "erase-failed"),
                                     Attempt(8, "j", 0x106, 3, 15, "write-failed"),
                                     Attempt(9, "j", std::nullopt, 4, 1, "stopped")};
    // Three passes, of which 0x100 repeats bench-a's, so the line has 5 + 3 - 1 = 7 different
    // passed numbers. Attempts 22 and 23 lie 1500 minutes, or 25 hours, back and so outside the 24
    // hours charted.
    const std::vector<json> fromB = {Attempt(20, "j", 0x100, 10),  // 0x100 again: passed twice
                                     Attempt(21, "j", 0x107, 200), Attempt(22, "j", 0x108, 1500),
                                     Attempt(23, "j", 0x109, 1500, 16, "read-back-failed"),
                                     Attempt(24, "j", std::nullopt, 30, 99, "a-newer-code")};
    Upload(a, fromA);
    Upload(b, fromB);
    // The snapshot is the text of every row in the listed tables, so the repeated upload may not
    // change a single row anywhere, not just leave the number of attempts as it was.
    const std::string counted = Snapshot();
    Upload(a, fromA);  // the reply was lost: sent again
    ASSERT_EQ(Snapshot(), counted);

    const json view = Page("/api/line");
    ASSERT_TRUE(view.is_object()) << view;

    // Today, per station.
    auto today = Admin().Exec(
        "SELECT s.name, count(a.*) FILTER (WHERE a.outcome_code = 0),"
        " count(a.*) FILTER (WHERE a.outcome_code NOT IN (0, 1)), count(a.*) FILTER (WHERE a.outcome_code = 1)"
        " FROM stations s LEFT JOIN attempts a ON a.station_id = s.id AND a.logged_at >= date_trunc('day', now())"
        " GROUP BY s.name ORDER BY s.name");
    // Both sides are in name order, so index i is the same station in each. The date condition
    // sits in the join, not in a WHERE, so bench-idle keeps its row with zeros. The expected
    // counts are queried, not written out, because shortly after midnight some of the attempts
    // above belong to yesterday.
    ASSERT_EQ(view.at("stations").size(), 3u);
    int64_t passes = 0, fails = 0;
    for (int i = 0; i < today.Rows(); ++i) {
        const json& s = view.at("stations").at(static_cast<size_t>(i));
        EXPECT_EQ(s.at("name"), today.Get(i, 0));
        EXPECT_EQ(s.at("passes"), today.GetInt(i, 1)) << s;
        EXPECT_EQ(s.at("fails"), today.GetInt(i, 2)) << s;
        EXPECT_EQ(s.at("stopped"), today.GetInt(i, 3)) << s;
        passes += today.GetInt(i, 1);
        fails += today.GetInt(i, 2);
    }
    EXPECT_EQ(view.at("totals").at("passes"), passes);
    EXPECT_EQ(view.at("totals").at("fails"), fails);
    // The view is sorted by name, so index 0 is bench-a, 1 is bench-b and 2 is bench-idle in the
    // checks that follow.
    const json& benchA = view.at("stations").at(0);
    EXPECT_TRUE(benchA.at("online"));
    EXPECT_EQ(benchA.at("slots_busy"), 3);
    EXPECT_EQ(benchA.at("numbers_left"), 10);
    EXPECT_FALSE(view.at("stations").at(1).at("online"));  // bench-b: 2 hours silent
    EXPECT_TRUE(view.at("stations").at(1).at("last_seen").is_string());
    EXPECT_FALSE(view.at("stations").at(2).at("online"));  // bench-idle: never seen
    EXPECT_TRUE(view.at("stations").at(2).at("last_seen").is_null());

    // Per hour: the 24 the view names, each against the attempts of that hour.
    ASSERT_EQ(view.at("hours").size(), 24u);
    // The hour by hour comparison alone would also pass if the view named 24 empty hours. The sum
    // shows that the hours named are those that hold the attempts: 8 from bench-a and 3 from
    // bench-b.
    int64_t charted = 0;
    for (const auto& hour : view.at("hours")) {
        auto direct = Admin().Exec(
            "SELECT count(*) FILTER (WHERE outcome_code = 0), count(*) FILTER (WHERE outcome_code NOT IN (0, 1))"
            " FROM attempts WHERE logged_at >= $1::timestamptz AND logged_at < $1::timestamptz + interval '1 hour'",
            {hour.at("hour").get<std::string>()});
        EXPECT_EQ(hour.at("passes"), direct.GetInt(0, 0)) << hour;
        EXPECT_EQ(hour.at("fails"), direct.GetInt(0, 1)) << hour;
        charted += hour.at("passes").get<int64_t>() + hour.at("fails").get<int64_t>();
    }
    EXPECT_EQ(charted, 11);  // all but the two of 25 hours ago and the stopped one

    // By reason, today.
    auto reasons = Admin().Exec(
        "SELECT outcome_code, count(*) FROM attempts WHERE logged_at >= date_trunc('day', now())"
        " AND outcome_code NOT IN (0, 1) GROUP BY 1 ORDER BY 2 DESC, 1");
    // The most frequent reason comes first and equal counts go by code: with all of them falling
    // on today, 14 (twice), then 15, then 99. Code 1, a stopped attempt, is no failure.
    ASSERT_EQ(view.at("failures").size(), static_cast<size_t>(reasons.Rows()));
    for (int i = 0; i < reasons.Rows(); ++i) {
        const json& f = view.at("failures").at(static_cast<size_t>(i));
        EXPECT_EQ(f.at("code"), reasons.GetInt(i, 0));
        EXPECT_EQ(f.at("count"), reasons.GetInt(i, 1));
        // The name is derived from the code, so for 99 the view must show what ResultCodeName
        // gives and not the "a-newer-code" the station sent.
        EXPECT_EQ(f.at("name"), records::ResultCodeName(static_cast<records::ResultCode>(reasons.GetInt(i, 0))));
    }

    // The job: 16 numbers handed out, 10 still in bench-a's block, 7
    // different numbers passed (0x100 twice), none given back.
    ASSERT_EQ(view.at("jobs").size(), 1u);
    const json& job = view.at("jobs").at(0);
    // Checked twice: against the first_passes table, and against 7 so that a table filled wrongly
    // does not pass by agreeing with itself.
    EXPECT_EQ(job.at("made"), Count("first_passes"));
    EXPECT_EQ(job.at("made"), 7);
    EXPECT_EQ(job.at("quantity"), 200);
    EXPECT_EQ(job.at("handed_out"), 16);
    EXPECT_EQ(job.at("in_blocks"), 10);
    // Used is 16 handed out less the 10 still held. It differs from the 7 made because it rests on
    // the numbers a heartbeat reports, while made rests on the attempts uploaded.
    EXPECT_EQ(job.at("used"), 6);
    EXPECT_EQ(job.at("lost"), 0);
    // What can still be made is the part of the quantity not handed out, 200 - 16 = 184, plus the
    // 10 waiting in bench-a's block: 194.
    EXPECT_EQ(job.at("left"), 200 - 16 + 10);

    // The alarm: 0x100 passed twice.
    EXPECT_EQ(view.at("duplicates").at("count"), 1);
    EXPECT_EQ(view.at("duplicates").at("latest").at(0).at("serial"), 0x100);
    EXPECT_EQ(job.at("duplicates"), 1);

    // The newest attempts, newest first.
    auto newest = Admin().Exec("SELECT attempt_id FROM attempts ORDER BY logged_at DESC, attempt_id DESC LIMIT 20");
    // Attempts 22 and 23 are both 1500 minutes old and can share a millisecond, so the order needs
    // attempt_id as a second key to be the same on both sides. All 14 attempts fit within the
    // limit of 20.
    ASSERT_EQ(view.at("attempts").size(), static_cast<size_t>(newest.Rows()));
    for (int i = 0; i < newest.Rows(); ++i)
        EXPECT_EQ(view.at("attempts").at(static_cast<size_t>(i)).at("id"), newest.Get(i, 0));
    EXPECT_EQ(Page("/api/live").at("attempts"), view.at("attempts"));

    // One station's view: its own figures.
    const json station = Page("/api/station?name=bench-a");
    // The whole object is compared, so the station page and the line view cannot drift apart in
    // any field.
    EXPECT_EQ(station.at("station"), benchA);
    EXPECT_EQ(station.at("attempts").size(), fromA.size());
    int64_t stationFails = 0;
    for (const auto& f : station.at("failures")) stationFails += f.at("count").get<int64_t>();
    EXPECT_EQ(stationFails, benchA.at("fails"));
    EXPECT_EQ(GetPage("/api/station?name=nobody").status, 404);
}

// The order of steps matters here: with no viewer stored the dashboard answers everyone, and the
// first AddViewer closes it. The checks of the open state therefore have to come before any viewer
// is added.
TEST_F(LineDashboardTest, ViewerTokensGuardEverythingButTheSignIn) {
    CreateJob("j", 0x0100, 0x01FF, 100, 8);
    const std::string station = AddStation("s");
    // No viewer yet: open to whoever reaches it.
    EXPECT_EQ(GetPage("/api/line").status, 200);
    EXPECT_EQ(GetPage("/").status, 200);

    const std::string token = line::AddViewer(Admin(), "supervisor");
    const std::string other = line::AddViewer(Admin(), "engineer");
    // Ends in the equals sign, so each case below appends the token it wants to send.
    const std::string cookie = std::string("Cookie: ") + line::kViewerCookie + "=";
    struct Case {
        const char* path;
        std::vector<std::string> headers;
        int status;
    };
    // Each way to present a token is tried wrong and right: an unknown token, a station's, the
    // wrong scheme, and a good one with a character added. Without a token the data and the script
    // answer 401, while the page itself redirects with 303 so that a person lands on the sign-in
    // form. That form and the style sheet stay open, since they are needed before there is a
    // token.
    const std::vector<Case> cases = {
        {"/api/line", {}, 401},
        {"/api/line", {Bearer(std::string(64, 'a'))}, 401},
        {"/api/line", {Bearer(station)}, 401},
        {"/api/line", {"Authorization: Basic " + token}, 401},
        {"/api/line", {cookie + std::string(64, 'b')}, 401},
        {"/api/line", {cookie + token + "x"}, 401},
        {"/api/line", {Bearer(token)}, 200},
        {"/api/line", {cookie + token}, 200},
        {"/api/live", {}, 401},
        {"/api/unit?q=0100", {}, 401},
        {"/api/attempts.csv?from=2026-01-01&to=2027-01-01", {}, 401},
        {"/api/attempts.csv?from=2026-01-01&to=2027-01-01", {cookie + token}, 200},
        {"/app.js", {}, 401},
        {"/texts.json", {}, 401},
        {"/app.js", {cookie + token}, 200},
        {"/", {}, 303},
        {"/", {cookie + token}, 200},
        {"/app.css", {}, 200},
        {"/login", {}, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPage(c.path, c.headers).status, c.status) << c.path << " " << ::testing::PrintToString(c.headers);
    EXPECT_EQ(GetPage("/").Header("location"), "/login");
    // A viewer's token is no station's.
    EXPECT_EQ(Get("/v1/job/j", token).status, 401);

    // The sign-in form: a wrong token is refused, a right one gets the cookie.
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    auto signIn = HttpCall(Port(), "POST", "/login", "token=" + std::string(64, 'c'), form);
    EXPECT_EQ(signIn.status, 401);
    EXPECT_NE(signIn.body.find("class=\"refused\""), std::string::npos);
    // A refused sign-in must not set a cookie at all.
    EXPECT_EQ(signIn.Header("set-cookie"), "");
    // %0A is a line break, as a token copied from a terminal may carry at its end. It has to be
    // dropped before the token is compared, and it must not reach the cookie header checked below.
    signIn = HttpCall(Port(), "POST", "/login", "token=" + token + "%0A", form);
    EXPECT_EQ(signIn.status, 303) << signIn.body;
    EXPECT_EQ(signIn.Header("location"), "/");
    // 2592000 seconds are 30 days. HttpOnly keeps the cookie from scripts, and SameSite=Strict
    // keeps the browser from sending it with requests that start on another site.
    EXPECT_EQ(signIn.Header("set-cookie"),
              std::string(line::kViewerCookie) + "=" + token + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict");
    // Signing out needs no token. Max-Age=0 tells the browser to drop the cookie at once.
    const auto out = HttpCall(Port(), "POST", "/logout", "", {});
    EXPECT_EQ(out.status, 303);
    EXPECT_NE(out.Header("set-cookie").find("Max-Age=0"), std::string::npos);

    // Every answer carries the policy, also a refusal.
    for (const char* path : {"/", "/api/line", "/login"})
        EXPECT_EQ(GetPage(path).Header("content-security-policy"), line::kContentSecurityPolicy) << path;

    // A token taken back opens nothing; the other viewer's still does.
    EXPECT_TRUE(line::RemoveViewer(Admin(), "supervisor"));
    // The second removal finds nobody by that name and says so with false, instead of failing.
    EXPECT_FALSE(line::RemoveViewer(Admin(), "supervisor"));
    EXPECT_EQ(GetPage("/api/line", {Bearer(token)}).status, 401);
    EXPECT_EQ(GetPage("/api/line", {Bearer(other)}).status, 200);
    EXPECT_EQ(Page("/api/line", {Bearer(other)}).at("viewer"), "engineer");
}

// Two rules act one after the other. A cell whose first character is =, +, -, @, tab or carriage
// return gets an apostrophe in front; then a cell holding a comma, a quote or a line break is
// quoted, with inner quotes doubled. "\r=1" needs both, "\t=1" only the first, and "1=1" neither,
// because its equals sign is not at the start.
TEST(CsvTest, ACellIsNeverAFormulaAndAlwaysOneCell) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", ""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"1=1", "1=1"},
        {"擦除失败", "擦除失败"},
    };
    for (const auto& [text, cell] : cases) EXPECT_EQ(line::CsvCell(text), cell) << text;
    EXPECT_EQ(line::CsvRow({"a", "=b", "c,d"}), "a,'=b,\"c,d\"\r\n");
}

TEST_F(LineDashboardTest, TheExportIsTheRangesAttemptsAsCsvThatRunsNothing) {
    CreateJob("j", 0x0100, 0x01FF, 100, 8);
    // A station name that begins with a minus is a formula to a spreadsheet, so names the admin
    // chose have to be escaped like any text a station sends.
    const std::string a = AddStation("-bench"), b = AddStation("bench-b");
    json hostile = Attempt(1, "j", 0x1A2B, 30, 14, "erase-failed");
    hostile["host"] = "=HYPERLINK(\"http://example.invalid\",\"open\")";
    // Quotes, a comma and a line break in one cell, so the row survives only if the cell is quoted
    // as a whole.
    hostile["outcome_detail"] = "erase request: \"broken\", pipe\nsecond line";
    // The attempts lie 30, 90 and 600 minutes back. The range below starts 120 minutes ago, so the
    // last one must be left out.
    Upload(a, {hostile, Attempt(2, "j", 0x101, 90), Attempt(3, "j", 0x102, 600)});
    Upload(b, {Attempt(4, "j", 0x103, 45)});

    const std::string from = Ago(120), to = Ago(0);
    const auto r = GetPage("/api/attempts.csv?from=" + from + "&to=" + to);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.Header("content-disposition"), "attachment; filename=\"attempts.csv\"");
    // A header and the three attempts of the range, oldest first.
    const std::string bom = "\xEF\xBB\xBF";
    // The byte order mark tells spreadsheet programs that the file is UTF-8. Searching backwards
    // from position 0 and expecting 0 is a test for "starts with".
    ASSERT_EQ(r.body.rfind(bom + "time,station,job,slot,serial,serial_hex,outcome_code,", 0), 0u) << r.body;
    std::vector<std::string> rows;
    for (size_t at = 0; at < r.body.size();) {
        // Rows end in CRLF; a line break inside a quoted cell is a bare LF.
        const size_t end = r.body.find("\r\n", at);
        rows.push_back(r.body.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(rows.size(), 4u) << r.body;
    // The serial appears twice, in decimal and as at least four hex digits: 257 is 0x101, shown as
    // 0101. The slot of 3 comes from AttemptJson.
    EXPECT_NE(rows[1].find(",'-bench,j,3,257,0101,0,passed,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",bench-b,j,3,259,0103,0,"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find(",'-bench,j,3,6699,1A2B,14,erase-failed,erase,"
                           "\"erase request: \"\"broken\"\", pipe\nsecond line\","),
              std::string::npos)
        << rows[3];
    EXPECT_NE(rows[3].find(",\"'=HYPERLINK(\"\"http://example.invalid\"\",\"\"open\"\")\","), std::string::npos)
        << rows[3];

    // One station's; a range it cannot read is refused.
    const auto one = GetPage("/api/attempts.csv?from=" + from + "&to=" + to + "&station=bench-b");
    // Two line feeds are the header and bench-b's one row; none of that row's cells holds a line
    // break, so counting them is enough here.
    EXPECT_EQ(std::count(one.body.begin(), one.body.end(), '\n'), 2) << one.body;
    EXPECT_EQ(GetPage("/api/attempts.csv?from=yesterday-ish&to=" + to).status, 400);
    EXPECT_EQ(GetPage("/api/attempts.csv?to=" + to).status, 400);
    // No transaction is left open on the dashboard's connections.
    EXPECT_EQ(Page("/api/line").at("attempts").size(), 4u);
}

// An export bigger than one piece arrives whole.
TEST_F(LineDashboardTest, ALongExportArrivesInPiecesAndWhole) {
    // The job exists only to give the rows below a job_id; none of them carries a serial.
    CreateJob("j", 0x0100, 0x0100, 1, 1);
    const std::string a = AddStation("a");
    // Two full batches and a remainder of 7, so the export has to go on after a full batch and
    // also end on a partial one.
    const int total = line::dashboard::kCsvBatch * 2 + 7;
    // Written straight into the table, as uploading so many would be slow. The two subqueries for
    // station and job must each give one row, so this test may have only one of each. Row i is i
    // seconds old and gets its id from the hash of i, which keeps the ids distinct.
    Admin().Exec(
        "INSERT INTO attempts (attempt_id, station_id, job_id, program, program_version, logged_at, host, slot,"
        " device_path, vid_pid, image_file, image_crc32, image_sha256, result_text, duration_ms, outcome_code,"
        " outcome_name, outcome_step, outcome_detail)"
        " SELECT md5(i::text)::uuid, (SELECT id FROM stations), (SELECT id FROM jobs), 'p', '1', now() -"
        " make_interval(secs => i), '', 1, '', '', '', '', '', '', 1, 0, 'passed', '', ''"
        " FROM generate_series(1, $1) AS i",
        {std::to_string(total)});
    // The range covers 86400 seconds back and the rows reach back one second each, so kCsvBatch
    // has to stay below about 43,000 for all of them to fall inside.
    const auto r = GetPage("/api/attempts.csv?from=" + Ago(24 * 60) + "&to=" + Ago(-1));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), total + 1);
}

TEST(UnitQueryTest, ASerialIsHexAsTheProgramsShowItOrAnAttemptId) {
    // Input is read as hex in either case, with spaces, an SN: or 0x in front and an H at the end
    // taken off. "100" is therefore 0x100, or 256, and not one hundred. FFFFFFFF, eight digits, is
    // the largest number tried.
    const std::vector<std::pair<std::string, int64_t>> serials = {
        {"1A2B", 0x1A2B},   {"0x1a2b", 0x1A2B}, {"1A2BH", 0x1A2B},       {"SN:1A2BH", 0x1A2B},
        {" 1a2b ", 0x1A2B}, {"100", 0x100},     {"FFFFFFFF", 0xFFFFFFFF}};
    for (const auto& [text, serial] : serials) {
        const auto q = line::dashboard::ParseUnitQuery(text);
        ASSERT_TRUE(q && q->serial) << text;
        EXPECT_EQ(*q->serial, serial) << text;
    }
    const auto id = line::dashboard::ParseUnitQuery("00000000-0000-4000-8000-00000000ABCD");
    ASSERT_TRUE(id && id->attemptId);
    // The id comes back in lower case, the form in which PostgreSQL prints a uuid.
    EXPECT_EQ(*id->attemptId, "00000000-0000-4000-8000-00000000abcd");
    // "H" and "0x" have no digits left once the decoration is gone, "123456789" has nine digits,
    // and the last entry is an id with a G in it.
    for (const char* bad : {"", "H", "0x", "xyz", "123456789", "1A2B;DROP", "00000000-0000-4000-8000-00000000ABCG"})
        EXPECT_FALSE(line::dashboard::ParseUnitQuery(bad)) << bad;
}

TEST_F(LineDashboardTest, AUnitShowsEveryAttemptOnItsSerialNumber) {
    // Both jobs use the same range, so 0x150 exists in each and a number alone does not say which
    // job is meant.
    CreateJob("j1", 0x0100, 0x01FF, 100, 8);
    CreateJob("j2", 0x0100, 0x01FF, 100, 8);
    const std::string a = AddStation("a");
    Upload(a,
           {Attempt(1, "j1", 0x150, 50, 15, "write-failed"), Attempt(2, "j1", 0x150, 40), Attempt(3, "j1", 0x151, 30),
            Attempt(4, "j2", 0x150, 20), Attempt(5, "j1", std::nullopt, 10, 10, "device-open-failed")});

    // By number: in both jobs, oldest first.
    json unit = Page("/api/unit?q=150H");
    EXPECT_EQ(unit.at("serial"), 0x150);
    std::vector<std::string> ids;
    for (const auto& x : unit.at("attempts")) ids.push_back(x.at("id").get<std::string>());
    // Attempts 1, 2 and 4 were made 50, 40 and 20 minutes ago. Attempt 3 is on another number, and
    // 5 has none.
    EXPECT_EQ(ids, (std::vector<std::string>{TestUuid(1), TestUuid(2), TestUuid(4)}));
    EXPECT_EQ(unit.at("attempts").at(0).at("detail"), "erase request: ioctl HIDIOCSFEATURE: Broken pipe");
    EXPECT_EQ(unit.at("attempts").at(0).at("image_sha256"), std::string(64, 'a'));
    // By an attempt: the attempts on its number in its job.
    unit = Page("/api/unit?q=" + TestUuid(2));
    ids.clear();
    for (const auto& x : unit.at("attempts")) ids.push_back(x.at("id").get<std::string>());
    // Attempt 4 is on the same number but in j2, so a search by attempt leaves it out where a
    // search by number shows it.
    EXPECT_EQ(ids, (std::vector<std::string>{TestUuid(1), TestUuid(2)}));
    // An attempt that wrote no number is alone; none found is no error.
    EXPECT_EQ(Page("/api/unit?q=" + TestUuid(5)).at("attempts").size(), 1u);
    EXPECT_EQ(Page("/api/unit?q=" + TestUuid(99)).at("attempts").size(), 0u);
    EXPECT_EQ(Page("/api/unit?q=0x9999").at("attempts").size(), 0u);
    // The query decodes to a tag, which is neither a number nor an id, and gets 400. That differs
    // from 0x9999 above, which is well formed and just matches nothing.
    EXPECT_EQ(GetPage("/api/unit?q=%3Cimg%3E").status, 400);
}

// serve refuses a dashboard role that could change the line.
TEST_F(LineDashboardTest, OnlyARoleThatCannotWriteMayServeTheDashboard) {
    auto reader = line::db::Connection::Open(ReaderConninfo(dbName_));
    auto server = line::db::Connection::Open(ServerConninfo());
    EXPECT_FALSE(line::WritableTable(reader).has_value());
    EXPECT_TRUE(line::WritableTable(server).has_value());
    EXPECT_TRUE(line::WritableTable(Admin()).has_value());
    // And its sessions refuse writes whatever the role may do.
    line::db::Pool pool(Cluster().Conninfo(dbName_), 1, line::DashboardSessionSettings());
    // This pool logs in as the cluster's admin, not as the reader, so nothing but the session
    // settings can be what stops the write.
    auto conn = pool.Acquire();
    try {
        // The table is empty, which does not matter: PostgreSQL refuses the statement in a
        // read-only transaction before it looks for rows.
        conn->Exec("DELETE FROM attempts");
        ADD_FAILURE() << "a dashboard session wrote";
    } catch (const line::db::Error& e) {
        EXPECT_EQ(e.Sqlstate(), "25006");  // read-only transaction
    }
}

// The page's own files: no code inline, nothing that parses data as
// markup, and every text the page asks for in the three languages, every
// result code's too.
TEST(DashboardPageTest, ThePageRunsOnlyItsOwnScriptAndSpeaksThreeLanguages) {
    std::map<std::string, std::string> files;
    for (const auto& f : line::WebFiles()) files[f.name] = f.text;
    // Has to come before the searches below: indexing the map with a missing name would add an
    // empty text, and an empty text holds nothing banned.
    for (const char* name : {"index.html", "login.html", "app.js", "app.css", "texts.json"})
        ASSERT_TRUE(files.count(name)) << name;

    for (const char* page : {"index.html", "login.html"}) {
        const std::string& html = files[page];
        for (const char* banned :
             {"<script>", "style=", " onclick", " onload", " onerror", "javascript:", "//cdn", "http://", "https://"})
            EXPECT_EQ(html.find(banned), std::string::npos) << page << " holds " << banned;
    }
    // The one address in the script is SVG's name space, which fetches nothing.
    std::string js = files["app.js"];
    const std::string svgSpace = "'http://www.w3.org/2000/svg'";
    ASSERT_NE(js.find(svgSpace), std::string::npos);
    js.erase(js.find(svgSpace), svgSpace.size());
    for (const char* banned : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(",
                               "new Function", "http://", "https://"})
        EXPECT_EQ(js.find(banned), std::string::npos) << "app.js holds " << banned;

    const json texts = json::parse(files["texts.json"]);
    const std::vector<std::string> languages = {"en", "zh-Hans", "zh-Hant"};
    // A language that is missing and one whose text is empty both end up as an empty string here,
    // so both fail.
    auto complete = [&](const json& entry, const std::string& what) {
        for (const auto& lang : languages)
            EXPECT_FALSE(entry.value(lang, std::string()).empty()) << what << " has no " << lang << " text";
    };
    for (const auto& [key, entry] : texts.at("ui").items()) complete(entry, key);
    for (const auto code : records::AllResultCodes()) {
        const std::string name(records::ResultCodeName(code));
        // Must stop the test, because the lookup in the next line throws when the code has no
        // entry.
        ASSERT_TRUE(texts.at("codes").contains(name)) << name;
        complete(texts.at("codes").at(name), name);
    }
    // Every key the script and the page ask for: t('key') and data-t="key".
    std::set<std::string> asked;
    const std::vector<std::pair<std::string, std::string>> sources = {{js, "t('"}, {files["index.html"], "data-t=\""}};
    for (const auto& [text, open] : sources) {
        for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            // Skips places where the pattern is only the end of a longer name: split('x') also
            // contains t('x. At position 0 there is no character before, so a space stands in for
            // it.
            const char before = at ? text[at - 1] : ' ';
            if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '.') continue;
            const size_t from = at + open.size();
            // The key runs from after the opening quote to the next quote of either kind, so
            // t('login') gives login. The set keeps a key used in many places once.
            asked.insert(text.substr(from, text.find_first_of("'\"", from) - from));
        }
    }
    // Guards the search itself: if the page changed how it asks for texts, the set would be empty
    // and the loop below would pass without checking anything.
    EXPECT_GT(asked.size(), 30u);
    for (const auto& key : asked) EXPECT_TRUE(texts.at("ui").contains(key)) << "no text " << key;
}

}  // namespace
}  // namespace linetest
