// The schema's migrations, the two roles' privileges and the jobs the
// administrator creates.
#include "line/admin.h"
#include "line/schema.h"
#include "line/tokens.h"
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
    EXPECT_NE(applied[0].empty(), applied[1].empty());
    EXPECT_EQ(applied[0].size() + applied[1].size(), static_cast<size_t>(line::LatestSchemaVersion()));
}

TEST_F(LineSchemaTest, MigrationsGoInOrderOnceAndAllOrNothing) {
    const int next = line::LatestSchemaVersion() + 1;
    auto numbered = [](int version, const char* name) {
        char text[64];
        std::snprintf(text, sizeof text, "%03d_%s.sql", version, name);
        return std::string(text);
    };
    auto files = line::SchemaFiles();
    files.push_back({numbered(next, "extra"), "CREATE TABLE extra (x integer);"});
    EXPECT_EQ(line::InitSchema(Admin(), files), std::vector<int>{next});
    EXPECT_EQ(line::InitSchema(Admin(), files), std::vector<int>{});
    EXPECT_EQ(line::DatabaseSchemaVersion(Admin()), next);

    // A failing file leaves nothing behind, its own earlier statements neither.
    auto failing = files;
    failing.push_back(
        {numbered(next + 1, "broken"), "CREATE TABLE broken (x integer); SELECT no_such_column FROM extra;"});
    EXPECT_THROW(line::InitSchema(Admin(), failing), line::db::Error);
    EXPECT_FALSE(Admin().Exec("SELECT to_regclass('broken') IS NOT NULL").GetBool(0, 0));
    EXPECT_EQ(line::DatabaseSchemaVersion(Admin()), next);

    // A file changed after it was applied, a database newer than the
    // program, or a new file below the database's version: refused.
    auto changed = files;
    changed[0].text += "\n-- edited";
    EXPECT_THROW(line::InitSchema(Admin(), changed), line::db::Error);
    EXPECT_THROW(line::InitSchema(Admin(), line::SchemaFiles()), line::db::Error);
    auto slipped = files;
    slipped.push_back({"000_early.sql", "SELECT 1;"});
    EXPECT_THROW(line::InitSchema(Admin(), slipped), line::db::Error);
    EXPECT_EQ(Count("schema_version"), next);
}

// The server's role does what the API needs and nothing else; the
// dashboard's only reads, and never the token hashes.
TEST_F(LineSchemaTest, TheRolesHaveOnlyWhatTheyNeed) {
    CreateJob("j", 0x0100, 0x01FF, 100, 8);
    const std::string token = AddStation("s");
    ASSERT_EQ(Post("/v1/lease", {{"job", "j"}}, token).status, 200);
    ASSERT_EQ(Post("/v1/attempts", {{"attempts", {AttemptJson(TestUuid(1), "j", 0x100)}}}, token).status, 200);

    auto server = Connection::Open(ServerConninfo());
    auto reader = Connection::Open(ReaderConninfo(dbName_));
    line::AddViewer(Admin(), "v");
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
        {&reader, "SELECT id, name, created_at FROM viewers", true},
        {&reader, "SELECT token_sha256 FROM viewers", false},
        {&reader, "SELECT viewer_of_token(repeat('0', 64))", true},
        {&reader, "SELECT sum(attempts) FROM attempt_counts", true},
        {&reader, "SELECT count_attempts(ARRAY[]::uuid[])", false},
        {&reader, "SELECT recount_attempts()", false},
        {&reader, "DELETE FROM viewers", false},
        {&server, "SELECT token_sha256 FROM viewers", false},
        {&server, "SELECT recount_attempts()", false},
        {&server, "UPDATE attempt_counts SET station_id = station_id", false},
        {&server, "DELETE FROM attempt_counts", false},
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

// The dashboard's counts begin with the attempts a line stored before it:
// init counts them, per quarter hour, station, job and result code.
TEST_F(LineSchemaTest, TheDashboardsCountsBeginWithTheAttemptsAlreadyStored) {
    auto conn = EmptyDatabase(dbName_ + "_before");
    std::vector<line::SchemaFile> first;
    for (const auto& f : line::SchemaFiles())
        if (line::SchemaFileVersion(f.name) == 1) first.push_back(f);
    ASSERT_EQ(line::InitSchema(conn, first), std::vector<int>{1});
    conn.Exec(
        "INSERT INTO jobs (name, image_file, image_sha256, image_size, serial_first, serial_last, quantity,"
        " lease_size, next_serial) VALUES ('j', 'f', repeat('0', 64), 1, 1, 100, 100, 1, 1)");
    conn.Exec("INSERT INTO stations (name, token_sha256) VALUES ('a', repeat('1', 64)), ('b', repeat('2', 64))");
    conn.Exec(
        "INSERT INTO attempts (attempt_id, station_id, job_id, program, program_version, logged_at, host, slot,"
        " device_path, vid_pid, image_file, image_crc32, image_sha256, result_text, duration_ms, outcome_code,"
        " outcome_name, outcome_step, outcome_detail)"
        " SELECT md5(i::text)::uuid, (SELECT id FROM stations ORDER BY id LIMIT 1 OFFSET i % 2),"
        " (SELECT id FROM jobs), 'p', '1', timestamptz '2026-12-15 08:00:00+00' + make_interval(mins => i * 7),"
        " '', 1, '', '', '', '', '', '', 1, (ARRAY[0, 0, 0, 14, 1])[1 + i % 5], '', '', ''"
        " FROM generate_series(1, 500) AS i");
    ASSERT_EQ(line::InitSchema(conn), std::vector<int>{2});

    const char* kDifference =
        "SELECT count(*) FROM ((SELECT attempt_bucket(logged_at), station_id, job_id, outcome_code, count(*)"
        " FROM attempts GROUP BY 1, 2, 3, 4) EXCEPT (SELECT bucket, station_id, job_id, outcome_code, attempts"
        " FROM attempt_counts)) AS missing";
    EXPECT_EQ(conn.Exec(kDifference).GetInt(0, 0), 0);
    EXPECT_EQ(conn.Exec("SELECT sum(attempts) FROM attempt_counts").GetInt(0, 0), 500);
    // Quarter hours from a UTC origin: a zone half an hour off still has
    // whole buckets in its hours and days.
    struct Bucket {
        const char* at;
        const char* bucket;
    };
    for (const auto& b : {Bucket{"2026-12-15 10:14:59.999+00", "2026-12-15 10:00:00+00"},
                          Bucket{"2026-12-15 10:15:00+00", "2026-12-15 10:15:00+00"},
                          Bucket{"2026-12-16 00:00:00+05:30", "2026-12-15 18:30:00+00"}}) {
        EXPECT_TRUE(conn.Exec("SELECT attempt_bucket($1::timestamptz) = $2::timestamptz",
                              {line::db::Text(b.at), line::db::Text(b.bucket)})
                        .GetBool(0, 0))
            << b.at;
    }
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
    EXPECT_EQ(r.Get(0, 0), line::TokenSha256(token));
    EXPECT_EQ(Count("stations", "token_sha256 = '" + token + "'"), 0);
}

}  // namespace
}  // namespace linetest
