// The dashboard: a page for the people who run the line (served at /, with
// its script, style and texts) and the JSON it draws, read through a pool
// of connections as a role that can only read. Once any viewer exists
// (`viewer add`), every part but the sign-in page needs a viewer's token:
// an Authorization: Bearer header, or the HttpOnly cookie the sign-in form
// sets.
//
//   GET  /                      the page          GET  /login, POST /login, POST /logout
//   GET  /api/line              the line view     GET  /api/live      the newest attempts
//   GET  /api/station?name=N    one station       GET  /api/unit?q=Q  one unit (serial or attempt id)
//   GET  /api/attempts.csv?from=T&to=T[&station=N]  the attempts of a time range
#pragma once

#include "line/api.h"
#include "line/db.h"
#include "line/embedded.h"
#include "line/http_server.h"

#include <optional>
#include <string>
#include <vector>

namespace line {

// The cookie the sign-in form sets: the viewer's token, HttpOnly.
inline constexpr const char* kViewerCookie = "rv31k508_viewer";
// The policy every dashboard answer carries: only our own script, style and
// requests, no inline code, no framing.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self';"
    " form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

class Dashboard {
public:
    // `pool`: connections as a role that only reads (rv31k508_line_reader).
    explicit Dashboard(db::Pool& pool) : pool_(pool) {}
    // Whether a path is the dashboard's: all but the stations' API.
    static bool Serves(const std::string& path);
    HttpReply Handle(const HttpRequest& request);

private:
    db::Pool& pool_;
};

// A request to the line server: the dashboard's paths to the dashboard when
// there is one (null: 404, saying how to have one), the rest to the API.
HttpReply LineRequest(Api& api, Dashboard* dashboard, const HttpRequest& request);

// The page's files (line/web/), built into the program.
const std::vector<EmbeddedFile>& WebFiles();

// The session settings of a dashboard connection: read-only transactions, no
// JIT compiling, and a bound on any one statement.
std::string DashboardSessionSettings();

// A table of the line that the connection's role may change, if any: the
// dashboard's role must not be able to.
std::optional<std::string> WritableTable(db::Connection& conn);

}  // namespace line
