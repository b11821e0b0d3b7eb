// The line's test fixture: one throw-away PostgreSQL cluster per test
// program, a fresh database per test with the schema applied by InitSchema,
// and line servers on loopback ports that log in as the server's role
// (least privilege, password from a password file), as in production.
#pragma once

#include "line/admin.h"
#include "line/api.h"
#include "line/dashboard.h"
#include "line/db.h"
#include "line/http_server.h"
#include "tests/line/http_client.h"
#include "tests/line/pg_cluster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linetest {

// The test program's cluster, started on first use, stopped at exit.
PgCluster& Cluster();
// A password file that holds the server's and the dashboard's passwords.
std::string ServerPassFile();

// A fresh database of the cluster with the schema applied and the server's
// and the dashboard's login roles in place; returns its name.
std::string NewLineDatabase();
// The conninfo a server on database `dbName` logs in with.
std::string ServerConninfo(const std::string& dbName);
// The conninfo of its dashboard: a role that only reads.
std::string ReaderConninfo(const std::string& dbName);

// A line server with its dashboard on a database of the cluster, on
// loopback at the port `options` names (0: any free one), logging in as in
// production.
class LineServer {
public:
    LineServer(const std::string& dbName, line::HttpOptions options);
    uint16_t Port() const { return http_.Port(); }

private:
    line::db::Pool pool_;
    line::db::Pool readerPool_;
    line::Api api_;
    line::Dashboard dashboard_;
    line::HttpServer http_;
};

// The tables of the schema, for counting and comparing.
extern const std::vector<std::string> kLineTables;

class LineTest : public ::testing::Test {
protected:
    LineTest();
    ~LineTest() override;
    void SetUp() override;
    void TearDown() override;

    // One more server on this test's database (on any free loopback port
    // whatever `options` says); returns its port.
    uint16_t StartServer(line::HttpOptions options = {});
    uint16_t Port(size_t server = 0) const;
    // A server goes away (its port refuses connections) and comes back on
    // the same port, as a restarted server process does.
    void StopServer(size_t server = 0);
    void RestartServer(size_t server = 0);
    // The conninfo the servers use.
    std::string ServerConninfo() const;
    // PostgreSQL stops at once and starts again (PgCluster::RestartImmediately);
    // Admin() connects anew.
    void RestartDatabase();

    std::string AddStation(const std::string& name);
    line::Job CreateJob(const std::string& name, int64_t first, int64_t last, int64_t quantity, int64_t leaseSize,
                        const std::string& image = "image bytes");

    HttpResult Post(const std::string& path, const nlohmann::json& body, const std::string& token, size_t server = 0);
    HttpResult Get(const std::string& path, const std::string& token, size_t server = 0);
    // The dashboard's: `headers` whole lines, as HttpCall takes them.
    HttpResult GetPage(const std::string& path, const std::vector<std::string>& headers = {}, size_t server = 0);

    line::db::Connection& Admin() { return *admin_; }
    int64_t Count(const std::string& table, const std::string& where = "true");
    // Every row of every table, as text: equal before and after a request
    // that must change nothing.
    std::string Snapshot();

    std::string dbName_;

private:
    std::optional<line::db::Connection> admin_;
    std::vector<std::unique_ptr<LineServer>> servers_;  // null while stopped
    std::vector<line::HttpOptions> options_;            // each with the port it got
};

// An attempt as a station sends it; tests change the fields they need.
nlohmann::json AttemptJson(const std::string& id, const std::string& job, std::optional<int64_t> serial,
                           int outcomeCode = 0, const std::string& outcomeName = "passed");
// A UUID made of a number, for tests that need many.
std::string TestUuid(uint64_t n);

}  // namespace linetest
