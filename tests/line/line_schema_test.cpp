// The schema's migrations, the two roles' privileges and the jobs the
// administrator creates.
#include "line/admin.h"
#include "line/schema.h"
#include "tests/line/line_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace linetest {
namespace {

using line::db::Connection;

class LineSchemaTest : public LineTest {
protected:
    // A database of its own, without the schema.
    Connection EmptyDatabase(const std::string& name) {
        Admin().Exec(("CREATE DATABASE " + name).c_str());
        return Connection::Open(Cluster().Conninfo(name));
    }
};

TEST_F(LineSchemaTest, InitTwiceIsHarmless) {
    CreateJob("j", 0x0100, 0x01FF, 100, 8);
    AddStation("s");
    const std::string before = Snapshot();
    EXPECT_EQ(line::InitSchema(Admin()), std::vector<int>{});
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(line::DatabaseSchemaVersion(Admin()), line::LatestSchemaVersion());

    // Two inits of a new database at once: one applies, the other waits and
    // finds it done.
    EmptyDatabase(dbName_ + "_twice");
    std::vector<int> applied[2];
    std::string errors[2];
    std::thread inits[2];
    for (int i = 0; i < 2; ++i) {
        inits[i] = std::thread([&, i] {
            try {
                auto conn = Connection::Open(Cluster().Conninfo(dbName_ + "_twice"));
                applied[i] = line::InitSchema(conn);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (auto& t : inits) t.join();
    EXPECT_EQ(errors[0] + errors[1], "");
    EXPECT_EQ(applied[0].size() + applied[1].size(), 1u);
}

TEST_F(LineSchemaTest, MigrationsGoInOrderOnceAndAllOrNothing) {
    auto files = line::SchemaFiles();
    files.push_back({"002_extra.sql", "CREATE TABLE extra (x integer);"});
    EXPECT_EQ(line::InitSchema(Admin(), files), std::vector<int>{2});
    EXPECT_EQ(line::InitSchema(Admin(), files), std::vector<int>{});
    EXPECT_EQ(line::DatabaseSchemaVersion(Admin()), 2);

    // A failing file leaves nothing behind, its own earlier statements neither.
    auto failing = files;
    failing.push_back({"003_broken.sql", "CREATE TABLE broken (x integer); SELECT no_such_column FROM extra;"});
    EXPECT_THROW(line::InitSchema(Admin(), failing), line::db::Error);
    EXPECT_FALSE(Admin().Exec("SELECT to_regclass('broken') IS NOT NULL").GetBool(0, 0));
    EXPECT_EQ(line::DatabaseSchemaVersion(Admin()), 2);

    // A file changed after it was applied, a database newer than the
    // program, or a new file below the database's version: refused.
    auto changed = files;
    changed[0].text += "\n-- edited";
    EXPECT_THROW(line::InitSchema(Admin(), changed), line::db::Error);
    EXPECT_THROW(line::InitSchema(Admin(), line::SchemaFiles()), line::db::Error);
    auto slipped = files;
    slipped.push_back({"000_early.sql", "SELECT 1;"});
    EXPECT_THROW(line::InitSchema(Admin(), slipped), line::db::Error);
    EXPECT_EQ(Count("schema_version"), 2);
}

// The server's role does what the API needs and nothing else; the
// dashboard's only reads, and never the token hashes.
TEST_F(LineSchemaTest, TheRolesHaveOnlyWhatTheyNeed) {
    Admin().Exec(
        "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'line_reader_login') THEN"
        " CREATE ROLE line_reader_login LOGIN IN ROLE rv31k508_line_reader; END IF; END $$");
    CreateJob("j", 0x0100, 0x01FF, 100, 8);
    const std::string token = AddStation("s");
    ASSERT_EQ(Post("/v1/lease", {{"job", "j"}}, token).status, 200);
    ASSERT_EQ(Post("/v1/attempts", {{"attempts", {AttemptJson(TestUuid(1), "j", 0x100)}}}, token).status, 200);

    auto server = Connection::Open(ServerConninfo());
    auto reader = Connection::Open(Cluster().Conninfo(dbName_, "line_reader_login"));
    struct Case {
        Connection* as;
        const char* sql;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {&server, "SELECT count(*) FROM attempts", true},
        {&server, "SELECT token_sha256 FROM stations", true},
        {&server, "UPDATE jobs SET handed_out = handed_out WHERE false", true},
        {&server, "DELETE FROM returned_serials WHERE false", true},
        {&server, "DELETE FROM attempts", false},
        {&server, "DELETE FROM lease_serials", false},
        {&server, "UPDATE attempts SET serial = 1", false},
        {&server, "UPDATE jobs SET image_sha256 = repeat('0', 64)", false},
        {&server,
         "INSERT INTO jobs (name, image_file, image_sha256, image_size, serial_first, serial_last, quantity,"
         " lease_size, next_serial) VALUES ('x', 'x', repeat('0', 64), 1, 1, 2, 1, 1, 1)",
         false},
        {&server, "INSERT INTO stations (name, token_sha256) VALUES ('x', repeat('0', 64))", false},
        {&server, "TRUNCATE attempts", false},
        {&server, "DROP TABLE attempts", false},
        {&server, "CREATE TABLE mine (x integer)", false},
        {&server, "ALTER TABLE jobs ADD COLUMN x integer", false},
        {&reader, "SELECT count(*) FROM attempts JOIN leases ON true JOIN heartbeats ON true", true},
        {&reader, "SELECT id, name, created_at FROM stations", true},
        {&reader, "SELECT token_sha256 FROM stations", false},
        {&reader, "INSERT INTO heartbeats SELECT id, now(), '', 0, 0, 0, 0, '', '' FROM stations", false},
        {&reader, "UPDATE jobs SET next_serial = next_serial", false},
        {&reader, "DELETE FROM returned_serials", false},
        {&reader, "CREATE TABLE mine (x integer)", false},
    };
    const std::string before = Snapshot();
    for (const auto& c : cases) {
        std::string state = "allowed";
        try {
            c.as->Exec(c.sql);
        } catch (const line::db::Error& e) {
            state = e.Sqlstate();
        }
        EXPECT_EQ(state, c.allowed ? "allowed" : "42501") << (c.as == &server ? "server: " : "reader: ") << c.sql;
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(LineSchemaTest, AJobPinsItsImageAndRefusesWhatCannotWork) {
    const auto job = CreateJob("j", 0x0100, 0x01FF, 100, 8, "abc");
    EXPECT_EQ(job.imageSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(job.imageSize, 3);
    EXPECT_EQ(job.imageFile, dbName_ + "-j.bin");
    // The hash is the job's: a file changed later does not move it.
    std::ofstream(Cluster().Folder() + "/" + dbName_ + "-j.bin") << "changed";
    EXPECT_EQ(line::FindJob(Admin(), "j")->imageSha256, job.imageSha256);

    struct Case {
        const char* name;
        int64_t first, last, quantity, leaseSize;
        const char* image;  // null: no file
    };
    const std::vector<Case> refused = {
        {"bad name", 1, 10, 10, 1, "x"}, {"k", 10, 1, 10, 1, "x"},          {"k", 0, 0x10000, 10, 1, "x"},
        {"k", -1, 10, 10, 1, "x"},       {"k", 0x1234, 0x1234, 10, 1, "x"}, {"k", 0xFFFF, 0xFFFF, 10, 1, "x"},
        {"k", 1, 10, 0, 1, "x"},         {"k", 1, 10, 10, 0, "x"},          {"k", 1, 10, 10, 4097, "x"},
        {"k", 1, 10, 10, 1, ""},         {"k", 1, 10, 10, 1, nullptr},
    };
    for (const auto& c : refused) {
        const std::string path = Cluster().Folder() + "/" + dbName_ + "-refused.bin";
        std::remove(path.c_str());
        if (c.image) std::ofstream(path) << c.image;
        EXPECT_THROW(line::CreateJob(Admin(), {c.name, path, c.first, c.last, c.quantity, c.leaseSize}),
                     std::invalid_argument)
            << c.name << " " << c.first << ".." << c.last << " " << c.quantity << " " << c.leaseSize;
    }
    EXPECT_THROW(CreateJob("j", 0x0100, 0x01FF, 100, 8), line::db::Error);  // exists
    EXPECT_EQ(Count("jobs"), 1);
}

TEST_F(LineSchemaTest, AStationTokenIsKeptOnlyAsItsHash) {
    const std::string token = AddStation("s");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_NE(AddStation("t"), token);
    EXPECT_THROW(AddStation("s"), line::db::Error);
    auto r = Admin().Exec("SELECT token_sha256 FROM stations WHERE name = 's'");
    EXPECT_EQ(r.Get(0, 0), line::StationTokenSha256(token));
    EXPECT_EQ(Count("stations", "token_sha256 = '" + token + "'"), 0);
}

}  // namespace
}  // namespace linetest
