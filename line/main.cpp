// rv31k508-line: the production line's server and its administration.
#include "line/admin.h"
#include "line/api.h"
#include "line/dashboard.h"
#include "line/db.h"
#include "line/http_server.h"
#include "line/schema.h"
#include "platform/command_line.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The exit status is 2 when the command line is at fault, with the usage text printed, and 1 when
// the command was understood but its work failed.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: rv31k508-line [--db CONNINFO] COMMAND\n"
    "\n"
    "  init                 create the schema or bring it up to date; the server's and\n"
    "                       the dashboard's roles (rv31k508_line_server, rv31k508_line_reader)\n"
    "  serve [--listen ADDRESS] [--port N] [--cert FILE --key FILE] [--connections N]\n"
    "        [--dashboard-db CONNINFO]\n"
    "                       answer the stations (default 127.0.0.1 port 8080; HTTPS with\n"
    "                       --cert and --key, PEM files); with --dashboard-db (a role\n"
    "                       that only reads: a member of rv31k508_line_reader) the\n"
    "                       dashboard too, at /\n"
    "  job create NAME --image FILE --serials FIRST..LAST --quantity N --lease-size N\n"
    "                       a job: the image's SHA-256 is pinned; serial numbers in\n"
    "                       0x0000..0xFFFF (hex with 0x, or decimal)\n"
    "  station add NAME     a station; prints its token, once\n"
    "  viewer add NAME      a viewer of the dashboard; prints its token, once. Once a\n"
    "                       viewer exists, the dashboard needs a viewer's token\n"
    "  viewer remove NAME   takes a viewer's token back\n"
    "\n"
    "The database: --db takes libpq's conninfo (\"host=/run/postgresql dbname=line\n"
    "user=line_server\"); without it the PG* variables say. A password comes from a\n"
    "password file (PGPASSFILE, ~/.pgpass), never from the command line.\n";

// Marks a mistake in the command line. main tells it from other exceptions by its type, prints the
// usage after its message and exits with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads an unsigned decimal or 0x number. Signs, spaces and trailing characters are refused, so no
// result is negative: "0x0100" gives 256, while "-1", "12a" and "0x" give nothing.
std::optional<int64_t> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Twelve digits are at most 48 bits in hex and below 10^12 in decimal, so stoll below cannot
    // overflow.
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    // The base is passed outright, so a leading zero does not mean octal: "0100" is one hundred.
    return std::stoll(digits, nullptr, hex ? 16 : 10);
}

// Returns the file's bytes unchanged. `what` only names the file's role in the message, and a file
// that cannot be opened counts as a usage error.
std::string ReadWholeFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(std::string(what) + " " + path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments after the command, with their options taken out by name.
class Args {
public:
    // Commands first take their options out, then call Rest for the words left over. In the other
    // order Rest would refuse the command's own options as unknown.
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
    // Finds the first word equal to `name` and removes it with its value. The match is exact, so
    // "--port=80" is not found and Rest later refuses it. An option given twice leaves its second
    // copy behind, which Rest refuses too.
    std::optional<std::string> Option(const std::string& name) {
        for (size_t i = 0; i < args_.size(); ++i) {
            if (args_[i] != name) continue;
            if (i + 1 == args_.size()) throw UsageError(name + " needs a value");
            std::string value = args_[i + 1];
            // The value was copied out first because this erases both words. The check above made
            // sure that the second one exists.
            args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
            return value;
        }
        return std::nullopt;
    }
    std::string Required(const std::string& name) {
        auto value = Option(name);
        if (!value) throw UsageError(name + " is needed");
        return *value;
    }
    // With `required`, a missing option throws and `fallback` is never used. Without it, a missing
    // option gives `fallback`, but a value that is present and malformed still throws.
    int64_t Number(const std::string& name, int64_t fallback, bool required) {
        auto value = required ? std::optional<std::string>(Required(name)) : Option(name);
        if (!value) return fallback;
        auto number = ParseNumber(*value);
        if (!number) throw UsageError(name + ": not a number: " + *value);
        return *number;
    }
    // Unlike Rest this does not object to options: Run calls it before the command is known, when
    // the command's own options are still among the words.
    std::vector<std::string> Remaining() const { return args_; }
    // What is left: positional words; an option left over is unknown.
    std::vector<std::string> Rest() const {
        for (const auto& a : args_)
            if (a.rfind("--", 0) == 0) throw UsageError("unknown option " + a);
        return args_;
    }

private:
    std::vector<std::string> args_;
};

// InitSchema has committed by the time anything is printed. The grants run even when no version
// was missing, hence the "roles granted" in that message.
int Init(const std::string& conninfo) {
    auto conn = line::db::Connection::Open(conninfo);
    const auto applied = line::InitSchema(conn);
    if (applied.empty())
        std::printf("schema up to date (version %d); roles granted\n", line::DatabaseSchemaVersion(conn));
    for (int v : applied) std::printf("schema version %d applied\n", v);
    return 0;
}

// Checks the whole command line first, then the databases, and only then starts listening, so a
// wrong option is reported without a connection being made. It blocks until SIGINT or SIGTERM.
int Serve(const std::string& conninfo, Args& args) {
    line::HttpOptions options;
    if (auto listen = args.Option("--listen")) options.listen = *listen;
    const int64_t port = args.Number("--port", options.port, false);
    // Checked before the cast to 16 bits, which would turn 65536 into 0 and so quietly ask for any
    // free port.
    if (port < 0 || port > 65535) throw UsageError("--port: 0..65535");
    options.port = static_cast<uint16_t>(port);
    const auto cert = args.Option("--cert");
    const auto key = args.Option("--key");
    // One without the other is refused here, so the block below may read `key` after testing only
    // `cert`.
    if (cert.has_value() != key.has_value()) throw UsageError("--cert and --key go together");
    if (cert) {
        options.certPem = ReadWholeFile(*cert, "certificate");
        options.keyPem = ReadWholeFile(*key, "key");
    }
    // These are database connections, not HTTP ones, whose limit stays at the default in
    // HttpOptions. The number goes to each pool: with the default of 8 and a dashboard there are
    // two pools of 8.
    const int64_t connections = args.Number("--connections", 8, false);
    if (connections < 1 || connections > 200) throw UsageError("--connections: 1..200");
    const auto dashboardDb = args.Option("--dashboard-db");
    if (dashboardDb && line::db::ConninfoHasPassword(*dashboardDb))
        throw UsageError(
            "--dashboard-db carries a password, which others can read on a command line: put it in a "
            "password file (PGPASSFILE or ~/.pgpass)");
    if (!args.Rest().empty()) throw UsageError("serve takes no " + args.Rest().front());

    // The versions must be equal. A database newer than the program is refused just like an older
    // one, or one without a schema, which counts as version 0.
    const auto schemaMatches = [](line::db::Connection& conn, const char* which) {
        const int have = line::DatabaseSchemaVersion(conn), want = line::LatestSchemaVersion();
        if (have == want) return true;
        std::fprintf(stderr, "rv31k508-line: the %s database's schema is version %d, this program's %d: run init\n",
                     which, have, want);
        return false;
    };
    {
        // This connection serves only the check and goes out of scope before the pools are made.
        auto conn = line::db::Connection::Open(conninfo);
        if (!schemaMatches(conn, "stations'")) return kExitFailed;
    }
    bool viewersExist = false;
    // The dashboard has its own conninfo, which may lead to another database or another role, so
    // its schema is checked separately.
    if (dashboardDb) {
        auto conn = line::db::Connection::Open(*dashboardDb);
        if (!schemaMatches(conn, "dashboard's")) return kExitFailed;
        // The dashboard only reads: a role that could change the line is refused.
        if (const auto table = line::WritableTable(conn)) {
            std::fprintf(stderr,
                         "rv31k508-line: the dashboard's database role may change the table %s: give --dashboard-db "
                         "a role that only reads (a member of rv31k508_line_reader)\n",
                         table->c_str());
            return kExitFailed;
        }
        // EXISTS gives one row even when the table is empty, so reading row 0 is in order. The
        // answer is used only for the startup message below; it is not looked at again while the
        // server runs.
        viewersExist = conn.Exec("SELECT EXISTS (SELECT 1 FROM viewers)").GetBool(0, 0);
    }
    // The request threads inherit this mask: only the wait below takes the signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // This must come before the server starts its threads. A signal that arrives during the rest
    // of the startup stays pending and ends the sigwait below at once, rather than killing the
    // process before its destructors run.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Writing to a connection that the other side has closed then fails with an error instead of
    // ending the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    // The order of these declarations matters. Locals are destroyed in reverse, so the server goes
    // first and waits for its requests in progress while the dashboard, the API and both pools
    // still exist.
    line::db::Pool pool(conninfo, static_cast<size_t>(connections));
    line::Api api(pool);
    std::optional<line::db::Pool> dashboardPool;
    std::optional<line::Dashboard> dashboard;
    // Without --dashboard-db both optionals stay empty, and the handler passes a null dashboard to
    // LineRequest.
    if (dashboardDb) {
        dashboardPool.emplace(*dashboardDb, static_cast<size_t>(connections), line::DashboardSessionSettings());
        dashboard.emplace(*dashboardPool);
    }
    // The handler holds `api` and `dashboard` by reference and runs on several threads at once, so
    // neither may be replaced or reset once the server is made.
    line::HttpServer server(options, [&](const line::HttpRequest& r) {
        return line::LineRequest(api, dashboard ? &*dashboard : nullptr, r);
    });
    const bool ipv6 = options.listen.find(':') != std::string::npos;
    const std::string url = std::string(cert ? "https" : "http") + "://" + (ipv6 ? "[" : "") + options.listen +
                            (ipv6 ? "]" : "") + ":" + std::to_string(server.Port());
    std::printf("listening on %s\n", url.c_str());
    if (dashboard)
        std::printf("dashboard at %s/ (%s)\n", url.c_str(),
                    viewersExist ? "a viewer's token needed"
                                 : "open to everyone who reaches it: no viewer yet, see viewer add");
    // When stdout is a pipe or a file it is buffered in full, and without this the address would
    // stay unseen until the server stops.
    std::fflush(stdout);
    int signal = 0;
    // The main thread sleeps here while the connection threads do the work. Returning afterwards
    // runs the destructors that shut the server down.
    sigwait(&stop, &signal);
    std::printf("stopping\n");
    return 0;
}

// Options come out first, so that NAME is the only word left. The database is opened after the
// parsing, and a malformed command never reaches it.
int JobCreate(const std::string& conninfo, Args& args) {
    line::JobRequest request;
    request.imagePath = args.Required("--image");
    const std::string serials = args.Required("--serials");
    const auto dots = serials.find("..");
    // "0x0100..0x01FF" splits at position 6 into 256 and 511. A missing ".." and an unreadable
    // half both end as an empty optional and share one message. Whether the two ends are in order
    // is not checked here.
    const auto first = dots == std::string::npos ? std::nullopt : ParseNumber(serials.substr(0, dots));
    const auto last = dots == std::string::npos ? std::nullopt : ParseNumber(serials.substr(dots + 2));
    if (!first || !last) throw UsageError("--serials: FIRST..LAST, e.g. 0x0100..0x01FF");
    request.first = *first;
    request.last = *last;
    // Being required, these two never fall back to the 0 given here.
    request.quantity = args.Number("--quantity", 0, true);
    request.leaseSize = args.Number("--lease-size", 0, true);
    const auto rest = args.Rest();
    if (rest.size() != 1) throw UsageError("job create takes one NAME");
    request.name = rest[0];
    auto conn = line::db::Connection::Open(conninfo);
    // An std::invalid_argument from CreateJob becomes a usage error with exit status 2. Other
    // exceptions, such as those of the database, pass through to main and give 1.
    try {
        const auto job = line::CreateJob(conn, request);
        std::printf("job %s: image %s sha256 %s, serial numbers 0x%04llX..0x%04llX, quantity %lld, lease size %lld\n",
                    job.name.c_str(), job.imageFile.c_str(), job.imageSha256.c_str(),
                    static_cast<unsigned long long>(job.first), static_cast<unsigned long long>(job.last),
                    static_cast<long long>(job.quantity), static_cast<long long>(job.leaseSize));
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    return 0;
}

int StationAdd(const std::string& conninfo, Args& args) {
    const auto rest = args.Rest();
    if (rest.size() != 1) throw UsageError("station add takes one NAME");
    auto conn = line::db::Connection::Open(conninfo);
    try {
        const std::string token = line::AddStation(conn, rest[0]);
        // The message goes to stderr and the token alone to stdout, so redirecting stdout captures
        // just the token.
        std::fprintf(stderr, "station %s added; its token (shown only now):\n", rest[0].c_str());
        std::printf("%s\n", token.c_str());
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    return 0;
}

// Works like StationAdd, with the token alone on stdout.
int ViewerAdd(const std::string& conninfo, Args& args) {
    const auto rest = args.Rest();
    if (rest.size() != 1) throw UsageError("viewer add takes one NAME");
    auto conn = line::db::Connection::Open(conninfo);
    try {
        const std::string token = line::AddViewer(conn, rest[0]);
        std::fprintf(stderr, "viewer %s added; its token (shown only now):\n", rest[0].c_str());
        std::printf("%s\n", token.c_str());
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    return 0;
}

int ViewerRemove(const std::string& conninfo, Args& args) {
    const auto rest = args.Rest();
    if (rest.size() != 1) throw UsageError("viewer remove takes one NAME");
    auto conn = line::db::Connection::Open(conninfo);
    // An unknown name is not a usage error: the command was well formed, so the status is 1 and no
    // usage text follows.
    if (!line::RemoveViewer(conn, rest[0])) {
        std::fprintf(stderr, "rv31k508-line: no viewer %s\n", rest[0].c_str());
        return kExitFailed;
    }
    std::fprintf(stderr, "viewer %s removed: its token opens the dashboard no more\n", rest[0].c_str());
    return 0;
}

// Takes out the options common to all commands, then picks the command by its leading words and
// hands it the rest.
int Run(std::vector<std::string> arguments) {
    // Help and version are looked for among all words before anything is parsed, so they work
    // beside an incomplete command. Even an option's value of "-h" counts.
    for (const auto& w : arguments) {
        if (w == "--help" || w == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (w == "--version") {
            std::printf("rv31k508-line %s\n", platform::ToolVersion());
            return 0;
        }
    }
    Args all(std::move(arguments));
    // --db may stand before or after the command, since it is removed wherever it is found. It is
    // the only option that may come first: "--port 80 serve" ends as an unknown command.
    const std::string conninfo = all.Option("--db").value_or("");
    if (line::db::ConninfoHasPassword(conninfo))
        throw UsageError(
            "--db carries a password, which others can read on a command line: put it in a password "
            "file (PGPASSFILE or ~/.pgpass)");
    std::vector<std::string> words = all.Remaining();
    auto command = [&](std::initializer_list<const char*> names) {
        // Checked first, so that the loop never reads past the words given.
        if (words.size() < names.size()) return false;
        size_t i = 0;
        for (const char* name : names)
            if (words[i++] != name) return false;
        return true;
    };
    auto after = [&](size_t n) {
        // Copies the words after the command's first `n`, and `words` itself stays as it was.
        return Args(std::vector<std::string>(words.begin() + static_cast<long>(n), words.end()));
    };
    if (command({"init"})) {
        if (words.size() != 1) throw UsageError("init takes nothing more");
        return Init(conninfo);
    }
    if (command({"serve"})) {
        Args args = after(1);
        return Serve(conninfo, args);
    }
    if (command({"job", "create"})) {
        Args args = after(2);
        return JobCreate(conninfo, args);
    }
    if (command({"station", "add"})) {
        Args args = after(2);
        return StationAdd(conninfo, args);
    }
    if (command({"viewer", "add"})) {
        Args args = after(2);
        return ViewerAdd(conninfo, args);
    }
    if (command({"viewer", "remove"})) {
        Args args = after(2);
        return ViewerRemove(conninfo, args);
    }
    // Also reached by half a command: "job" alone is reported as unknown.
    throw UsageError(words.empty() ? "no command" : "unknown command " + words.front());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        // UsageError is itself a std::exception, so its handler has to stand before the general
        // one.
        std::fprintf(stderr, "rv31k508-line: %s\n\n%s", e.what(), kUsage);
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rv31k508-line: %s\n", e.what());
        return kExitFailed;
    }
}
