/*
 * Answers the dashboard's HTTP requests: sign-in and sign-out, the embedded page files, the JSON
 * views and the CSV export. LineRequest picks the API or Dashboard::Handle by path; Handle runs
 * Route and puts the same headers on its reply, errors included. Past the two files the sign-in
 * page needs, Route takes a pooled connection and settles access from the token in the request, so
 * signing in leaves no session in the program. The export differs from the other replies in that
 * it keeps its connection while it streams.
 */
#include "line/dashboard.h"

#include "line/api.h"
#include "line/dashboard_data.h"
#include "line/tokens.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace line {

namespace {

using nlohmann::json;

// A statement of the dashboard's that runs longer is stopped (503): a page
// must not hold connections the others need.
constexpr int kStatementTimeoutSeconds = 15;
// How long a sign-in lasts in the browser.
constexpr int kSignInSeconds = 30 * 24 * 3600;

// Where login.html says that the token was not taken.
constexpr std::string_view kRefusedMark = "<!--refused-->";
constexpr const char* kRefusedText = "<p class=\"refused\">Token not accepted. / 令牌无效。 / 權杖無效。</p>";

const EmbeddedFile* WebFile(const std::string& name) {
    for (const auto& f : WebFiles())
        if (f.name == name) return &f;
    return nullptr;
}

// The fallback is JSON, which suits texts.json. A web file with another extension needs its own
// line here, or it goes out with the wrong type.
std::string ContentType(const std::string& name) {
    auto endsWith = [&](std::string_view end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".html")) return "text/html; charset=utf-8";
    if (endsWith(".js")) return "text/javascript; charset=utf-8";
    if (endsWith(".css")) return "text/css; charset=utf-8";
    if (endsWith(".svg")) return "image/svg+xml";
    return "application/json; charset=utf-8";
}

// Every dashboard answer: the policy, no framing, no referrer, and no copy
// kept anywhere of what a viewer saw.
HttpReply WithHeaders(HttpReply reply) {
    reply.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    reply.headers.emplace_back("X-Frame-Options", "DENY");
    reply.headers.emplace_back("Referrer-Policy", "no-referrer");
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// The status can be set so that SignIn can send the login page as a 401. The reply has its own
// copy of the text, which SignIn then edits.
HttpReply FileReply(const std::string& name, int status = kOk) {
    const EmbeddedFile* file = WebFile(name);
    if (!file) return ErrorReply(kNotFound, "no such file: " + name);
    HttpReply reply{status, file->text, ContentType(name)};
    return reply;
}

HttpReply JsonReply(const json& body) {
    // Text that is not valid UTF-8 gets replacement characters; with the default handler dump
    // would throw, and one bad string would cost the whole view.
    return {kOk, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8"};
}

// A 303 makes the browser fetch the target with GET even after a POST, so reloading the page does
// not send the form again.
HttpReply Redirect(const std::string& to) {
    HttpReply reply{kSeeOther, {}, "text/plain; charset=utf-8"};
    reply.headers.emplace_back("Location", to);
    return reply;
}

// An empty value with a maxAge of 0 makes the browser drop the cookie, which is how /logout works;
// name and path must match those of sign-in for that. Secure is set only over TLS, as a browser
// would not send such a cookie back over plain HTTP.
std::string Cookie(const std::string& value, int maxAge, bool tls) {
    return std::string(kViewerCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
           "; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : "");
}

// One field of an application/x-www-form-urlencoded body, decoded.
std::string FormField(const std::string& body, const std::string& name) {
    // Pairs are split at & before decoding, so an encoded %26 stays within its value. The first
    // pair with the name wins: for token, the body token=a%2Bb+c&x=1 gives "a+b c". Without the
    // name the result is empty.
    size_t at = 0;
    while (at <= body.size()) {
        // After the last pair find returns npos, which min turns into the body's size; at then
        // becomes size + 1 and the loop ends.
        const size_t end = std::min(body.find('&', at), body.size());
        const std::string pair = body.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) {
            std::string value;
            for (size_t i = eq + 1; i < pair.size(); ++i) {
                if (pair[i] == '+') {
                    value += ' ';
                } else if (pair[i] == '%' && i + 2 < pair.size() &&
                           std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
                    // Both characters are known to be hex digits here, so stoi cannot throw. A %
                    // without two of them after it is kept as it stands.
                    value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += pair[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return {};
}

std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
    return text;
}

struct Access {
    bool allowed = false;
    std::optional<std::string> viewer;  // who; nothing while no viewer exists (open)
};

// With no viewer in the database, everyone who reaches the server may look.
Access CheckAccess(db::Connection& conn, const std::optional<std::string>& token) {
    // One query tells whether any viewer exists and whose token this is. The token itself stays
    // here: the database gets its SHA-256, or null when there is none.
    auto r = conn.Exec("SELECT EXISTS (SELECT 1 FROM viewers), viewer_of_token($1)",
                       {token ? db::Text(TokenSha256(*token)) : db::Param()});
    // Tested before the token's owner, so while no viewer exists a token is not looked at and
    // viewer stays empty.
    if (!r.GetBool(0, 0)) return {true, std::nullopt};
    if (r.IsNull(0, 1)) return {false, std::nullopt};
    return {true, r.Get(0, 1)};
}

// The token a request carries: its Authorization header's, else its cookie's.
std::optional<std::string> RequestToken(const HttpRequest& request) {
    // A header that is present decides alone: if no token can be read from it, the cookie is not
    // tried.
    if (!request.authorization.empty()) return BearerToken(request.authorization);
    const auto cookie = request.cookies.find(kViewerCookie);
    if (cookie != request.cookies.end() && IsTokenText(cookie->second)) return cookie->second;
    return std::nullopt;
}

std::string Query(const HttpRequest& request, const std::string& name) {
    const auto it = request.query.find(name);
    return it == request.query.end() ? std::string() : it->second;
}

// Signing in needs a named viewer, not just access. While no viewer exists CheckAccess allows
// everyone but names nobody, so a token posted then is refused too and no cookie is set. Text that
// does not have a token's form is treated as no token.
HttpReply SignIn(db::Connection& conn, const HttpRequest& request) {
    const std::string token = Trimmed(FormField(request.body, "token"));
    const Access access = CheckAccess(conn, IsTokenText(token) ? std::optional<std::string>(token) : std::nullopt);
    if (!access.allowed || !access.viewer) {
        HttpReply reply = FileReply("login.html", kUnauthorized);
        const size_t mark = reply.body.find(kRefusedMark);
        if (mark != std::string::npos) reply.body.replace(mark, kRefusedMark.size(), kRefusedText);
        return reply;
    }
    HttpReply reply = Redirect("/");
    reply.headers.emplace_back("Set-Cookie", Cookie(token, kSignInSeconds, request.tls));
    return reply;
}

// The export streams: the connection, its transaction and the cursor stay
// with the reply until its last piece, or until the client goes away
// (then the transaction is rolled back and the connection goes back).
struct ExportState {
    explicit ExportState(db::Pool::Handle handle) : conn(std::move(handle)) {}
    // Members are destroyed last to first: the cursor, the transaction, then the connection. The
    // rollback needs the connection, so keep conn above tx.
    db::Pool::Handle conn;
    std::optional<db::Transaction> tx;
    std::optional<dashboard::CsvExport> csv;
};

HttpReply Export(db::Pool::Handle conn, const HttpRequest& request) {
    const std::string from = Query(request, "from"), to = Query(request, "to"), station = Query(request, "station");
    if (from.empty() || to.empty()) return ErrorReply(kBadRequest, "from and to: the time range, ISO 8601");
    auto state = std::make_shared<ExportState>(std::move(conn));
    // The transaction must be open before CsvExport declares its cursor, because the cursor lives
    // only as long as the transaction.
    state->tx.emplace(*state->conn);
    // The cursor is declared here, still inside Handle's try, so a time the database cannot read
    // gets an error reply and not a broken download.
    state->csv.emplace(*state->conn, from, to, station);
    HttpReply reply{kOk, {}, "text/csv; charset=utf-8"};
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"attempts.csv\"");
    // Copies of this callback share one state and so one cursor position. Each call runs at most
    // one FETCH, so the statement timeout bounds a piece and not the whole export. The commit
    // comes after the last piece is filled and closes the cursor.
    reply.stream = [state](std::string& piece) {
        const bool more = state->csv->Next(piece);
        if (!more) state->tx->Commit();
        return more;
    };
    return reply;
}

// The order of the tests is the access rule: what stands above the CheckAccess call for the
// request's token is open to everyone, and what stands below needs access. A new page with line
// data belongs below it.
HttpReply Route(db::Pool& pool, const HttpRequest& request) {
    const std::string& path = request.path;
    // What the sign-in page needs.
    if (path == "/app.css" || path == "/favicon.svg") return FileReply(path.substr(1));

    auto conn = pool.Acquire();
    if (path == "/login") {
        if (request.method == "POST") return SignIn(*conn, request);
        if (request.method != "GET") return ErrorReply(kMethodNotAllowed, "GET or POST");
        // Asked without a token, this is true while no viewer exists; there is nothing to sign in
        // to then, so the browser goes straight to the page.
        if (CheckAccess(*conn, std::nullopt).allowed) return Redirect("/");
        return FileReply("login.html");
    }
    if (path == "/logout") {
        if (request.method != "POST") return ErrorReply(kMethodNotAllowed, "POST only");
        HttpReply reply = Redirect("/login");
        reply.headers.emplace_back("Set-Cookie", Cookie("", 0, request.tls));
        return reply;
    }

    const Access access = CheckAccess(*conn, RequestToken(request));
    if (!access.allowed) {
        // Only the page itself redirects. Other paths, unknown ones too, answer 401, which a
        // script can tell from data; a redirect would hand it the login page's HTML.
        if (path == "/") return Redirect("/login");
        return ErrorReply(kUnauthorized, "a viewer's token is needed: sign in at /login");
    }
    if (request.method != "GET") return ErrorReply(kMethodNotAllowed, "GET only");
    if (path == "/") return FileReply("index.html");
    if (path == "/app.js" || path == "/texts.json") return FileReply(path.substr(1));
    if (path == "/api/line") {
        json view = dashboard::LineView(*conn);
        view["viewer"] = access.viewer ? json(*access.viewer) : json(nullptr);
        return JsonReply(view);
    }
    if (path == "/api/live")
        return JsonReply({{"attempts", dashboard::LatestAttempts(*conn, dashboard::kLatestAttempts)}});
    if (path == "/api/station") {
        if (Query(request, "name").empty()) return JsonReply({{"stations", dashboard::Stations(*conn)}});
        auto view = dashboard::StationView(*conn, Query(request, "name"), Query(request, "before"));
        if (!view) return ErrorReply(kNotFound, "no station " + Query(request, "name"));
        return JsonReply(*view);
    }
    if (path == "/api/unit") {
        const auto query = dashboard::ParseUnitQuery(Query(request, "q"));
        if (!query) return ErrorReply(kBadRequest, "q: a serial number in hex (1A2B, 0x1A2B, 1A2BH) or an attempt id");
        return JsonReply(dashboard::UnitView(*conn, *query));
    }
    // The handle moves into the reply, so conn must not be used after this line.
    if (path == "/api/attempts.csv") return Export(std::move(conn), request);
    return ErrorReply(kNotFound, "no such page: " + path);
}

}  // namespace

// rfind from position 0 matches only at the start: /v1/lease is the API's, while /v1 without the
// last slash is the dashboard's.
bool Dashboard::Serves(const std::string& path) { return path != "/health" && path.rfind("/v1/", 0) != 0; }

HttpReply Dashboard::Handle(const HttpRequest& request) {
    try {
        return WithHeaders(Route(pool_, request));
    } catch (const db::Error& e) {
        return WithHeaders(DatabaseFailureReply(request, e));
    } catch (const std::exception& e) {
        return WithHeaders(InternalFailureReply(request, e));
    }
}

HttpReply LineRequest(Api& api, Dashboard* dashboard, const HttpRequest& request) {
    if (!Dashboard::Serves(request.path)) return api.Handle(request);
    if (dashboard) return dashboard->Handle(request);
    return ErrorReply(kNotFound, "no dashboard here: serve --dashboard-db CONNINFO shows it");
}

std::string DashboardSessionSettings() {
    // No JIT: the queries are small, but the planner guesses a thousand rows
    // for a series of hours and would spend a second compiling.
    return "SET default_transaction_read_only = on; SET jit = off; SET statement_timeout = '" +
           std::to_string(kStatementTimeoutSeconds) + "s'";
}

// Looks at ordinary and partitioned tables of the current schema. Rights on single columns count
// as well, so a role granted UPDATE on one column is still found. The name order makes repeated
// calls report the same table.
std::optional<std::string> WritableTable(db::Connection& conn) {
    auto r = conn.Exec(
        "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p')"
        " AND (has_any_column_privilege(c.oid, 'INSERT, UPDATE')"
        " OR has_table_privilege(c.oid, 'DELETE, TRUNCATE'))"
        " ORDER BY c.relname LIMIT 1");
    if (r.Rows() == 0) return std::nullopt;
    return r.Get(0, 0);
}

}  // namespace line
