/*
 * Gives each test a database of its own inside one PostgreSQL cluster shared by the process, with
 * HTTP servers on loopback ports in front of it. SetUp creates the database, opens the admin
 * connection and starts server 0; the helpers then either send requests through HttpCall or reach
 * the tables directly through the admin connection. The servers log in with the server and reader
 * roles instead of the admin's, so tests meet the rights those roles have. Servers and their
 * options are kept by index, which lets a test stop one and start it again on the same port.
 */
#include "tests/line/line_fixture.h"

#include "line/api.h"
#include "line/schema.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace linetest {

namespace {

// NewLineDatabase repeats this text in its SQL when it creates the two logins, so both places have
// to change together.
constexpr const char* kServerPassword = "line-test-password";

}  // namespace

// Snapshot reads just these tables. One that is added to the schema but not here could change
// without a test that compares snapshots noticing.
const std::vector<std::string> kLineTables = {
    "schema_version", "jobs",         "stations",   "leases",  "lease_serials", "returned_serials",
    "attempts",       "first_passes", "heartbeats", "viewers", "attempt_counts"};

// Started on first use and shared by all tests of the process, since starting a cluster for each
// test would be slow.
PgCluster& Cluster() {
    static PgCluster cluster;
    return cluster;
}

// Each line reads host, port, database, user, password, with the first three left open. The file
// is written once per process, and later calls only return its path.
std::string ServerPassFile() {
    std::string path = Cluster().Folder() + "/pgpass";
    static const bool kWritten = [&] {
        std::ofstream(path) << "*:*:*:" << PgCluster::kServerUser << ":" << kServerPassword << "\n"
                            << "*:*:*:" << PgCluster::kReaderUser << ":" << kServerPassword << "\n";
        // libpq ignores a password file that group or others can read. The temporary streams are
        // closed by now, so the file is complete.
        return chmod(path.c_str(), 0600) == 0;
    }();
    EXPECT_TRUE(kWritten);
    return path;
}

// The process id and a counter make the name unique, such as line_4711_2 for the second database
// of process 4711.
std::string NewLineDatabase() {
    static std::atomic<int> databases{0};
    std::string name = "line_" + std::to_string(getpid()) + "_" + std::to_string(++databases);
    {
        auto postgres = line::db::Connection::Open(Cluster().Conninfo("postgres"));
        // The name is ours (digits and a prefix), not input.
        postgres.Exec(("CREATE DATABASE " + name).c_str());
    }
    auto admin = line::db::Connection::Open(Cluster().Conninfo(name));
    // Comes before the logins, which are created as members of group roles that must exist by
    // then. Roles belong to the whole cluster, not to one database, so from the second database on
    // the logins are already there and are skipped.
    line::InitSchema(admin);
    admin.Exec(
        "DO $$ BEGIN"
        " IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'line_server_login') THEN"
        " CREATE ROLE line_server_login LOGIN PASSWORD 'line-test-password' IN ROLE rv31k508_line_server;"
        " END IF;"
        " IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'line_reader_login') THEN"
        " CREATE ROLE line_reader_login LOGIN PASSWORD 'line-test-password' IN ROLE rv31k508_line_reader;"
        " END IF; END $$");
    return name;
}

std::string ServerConninfo(const std::string& dbName) {
    return Cluster().Conninfo(dbName, PgCluster::kServerUser) + " passfile=" + ServerPassFile();
}

std::string ReaderConninfo(const std::string& dbName) {
    return Cluster().Conninfo(dbName, PgCluster::kReaderUser) + " passfile=" + ServerPassFile();
}

namespace {

// Overrides whatever address a test put in its options, so test servers are reachable from this
// machine only.
line::HttpOptions OnLoopback(line::HttpOptions options) {
    options.listen = "127.0.0.1";
    return options;
}

}  // namespace

// The API and the dashboard get separate pools, and the dashboard's has the reader role and the
// dashboard's session settings. The handler captures this, so the object has to stay where it was
// built; LineTest holds it by pointer.
LineServer::LineServer(const std::string& dbName, line::HttpOptions options)
    : pool_(ServerConninfo(dbName), 8),
      readerPool_(ReaderConninfo(dbName), 4, line::DashboardSessionSettings()),
      api_(pool_),
      dashboard_(readerPool_),
      http_(OnLoopback(std::move(options)),
            [this](const line::HttpRequest& r) { return line::LineRequest(api_, &dashboard_, r); }) {}

LineTest::LineTest() = default;
LineTest::~LineTest() = default;

void LineTest::SetUp() {
    dbName_ = NewLineDatabase();
    admin_.emplace(line::db::Connection::Open(Cluster().Conninfo(dbName_)));
    StartServer();
}

// Servers go first, so their connections end before the admin's. The database itself is not
// dropped.
void LineTest::TearDown() {
    servers_.clear();
    options_.clear();
    admin_.reset();
}

std::string LineTest::ServerConninfo() const { return linetest::ServerConninfo(dbName_); }

// Port 0 lets the system pick a free port. The port it picked is then stored in the options, so
// that RestartServer comes back where clients expect it.
uint16_t LineTest::StartServer(line::HttpOptions options) {
    options.port = 0;
    servers_.push_back(std::make_unique<LineServer>(dbName_, options));
    options.port = servers_.back()->Port();
    options_.push_back(options);
    return options.port;
}

uint16_t LineTest::Port(size_t server) const { return options_.at(server).port; }

// Empties the slot but keeps it, so the indexes of other servers stay valid.
void LineTest::StopServer(size_t server) { servers_.at(server).reset(); }

// Call StopServer first: the new server is built before the assignment lets go of an old one, and
// both would use the same port.
void LineTest::RestartServer(size_t server) {
    servers_.at(server) = std::make_unique<LineServer>(dbName_, options_.at(server));
}

// The admin connection would not survive the restart, so it is closed and opened anew. Running
// servers are left alone and meet the loss of their connections themselves.
void LineTest::RestartDatabase() {
    admin_.reset();
    Cluster().RestartImmediately();
    admin_.emplace(line::db::Connection::Open(Cluster().Conninfo(dbName_)));
}

std::string LineTest::AddStation(const std::string& name) { return line::AddStation(*admin_, name); }

// The file name holds the database and the job, so jobs of different tests do not overwrite each
// other's image. The stream is a temporary and closes before CreateJob is given the path.
line::Job LineTest::CreateJob(const std::string& name, int64_t first, int64_t last, int64_t quantity, int64_t leaseSize,
                              const std::string& image) {
    const std::string path = Cluster().Folder() + "/" + dbName_ + "-" + name + ".bin";
    std::ofstream(path, std::ios::binary) << image;
    return line::CreateJob(*admin_, {name, path, first, last, quantity, leaseSize});
}

HttpResult LineTest::Post(const std::string& path, const nlohmann::json& body, const std::string& token,
                          size_t server) {
    return HttpCall(Port(server), "POST", path, body.dump(), {Bearer(token), "Content-Type: application/json"});
}

HttpResult LineTest::Get(const std::string& path, const std::string& token, size_t server) {
    return HttpCall(Port(server), "GET", path, {}, {Bearer(token)});
}

// Unlike Get, adds no Authorization header, so a test can call without a token or with a cookie.
HttpResult LineTest::GetPage(const std::string& path, const std::vector<std::string>& headers, size_t server) {
    return HttpCall(Port(server), "GET", path, {}, headers);
}

// Both arguments go into the SQL as they stand, so pass only text written in the test.
int64_t LineTest::Count(const std::string& table, const std::string& where) {
    return admin_->Exec(("SELECT count(*) FROM " + table + " WHERE " + where).c_str()).GetInt(0, 0);
}

// Rows are sorted by their own text, so two snapshots differ only when the contents do, not when
// rows merely moved. An empty table would give null, which coalesce turns into an empty string.
std::string LineTest::Snapshot() {
    std::string all;
    for (const auto& table : kLineTables) {
        auto r = admin_->Exec(
            ("SELECT coalesce(string_agg(t::text, E'\\n' ORDER BY t::text), '') FROM " + table + " t").c_str());
        all += "== " + table + "\n" + r.Get(0, 0) + "\n";
    }
    return all;
}

// Code 0 gives a success in all the result fields. Any other code gives the same erase failure
// texts, whatever outcomeName says.
nlohmann::json AttemptJson(const std::string& id, const std::string& job, std::optional<int64_t> serial,
                           int outcomeCode, const std::string& outcomeName) {
    nlohmann::json a = {{"attempt_id", id},
                        {"job", job},
                        {"program", "RV31K508_MP_Tool"},
                        {"program_version", "1.0.0"},
                        {"timestamp", "2026-12-15T11:02:03.456+01:00"},
                        {"host", "bench-1"},
                        {"slot", 3},
                        {"device_path", "0003:0603:A014.0007/0"},
                        {"vid_pid", "0603:A014"},
                        {"image_file", "fw.bin"},
                        {"image_crc32", "1a2b3c4d"},
                        {"image_sha256", std::string(64, 'a')},
                        {"result_code", outcomeCode == 0 ? 0 : 2},
                        {"result_text", outcomeCode == 0 ? "Successful" : "Erase fail"},
                        {"times_left", 12},
                        {"duration_ms", 2012},
                        {"outcome_code", outcomeCode},
                        {"outcome_name", outcomeName},
                        {"outcome_step", outcomeCode == 0 ? "" : "erase"},
                        {"outcome_detail", outcomeCode == 0 ? "" : "erase request: ioctl HIDIOCSFEATURE: Broken pipe"}};
    // Without a number the field is sent as null, not left out.
    a["serial"] = serial ? nlohmann::json(*serial) : nlohmann::json(nullptr);
    return a;
}

// Twelve hex digits, so n must stay below 2^48 for a valid id: 20 ends in 000000000014.
std::string TestUuid(uint64_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace linetest
