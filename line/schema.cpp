/*
 * Brings a database's schema up to the SQL files it is given. InitSchema sorts the files by the
 * version in their names, compares them with the rows of schema_version, runs those not yet
 * recorded and finishes with the grants, all in one transaction. The two version queries use 0 for
 * "none", so the files' version and the database's can be compared directly.
 */
#include "line/schema.h"

#include "platform/records/digest.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace line {

namespace {

// Any constant of our own: init runs one at a time per database.
constexpr const char* kInitLock = "5013004";
constexpr const char* kGrantsFile = "grants.sql";

std::string TextSha256(const std::string& text) {
    return records::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

std::optional<int> SchemaFileVersion(const std::string& name) {
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    if (digits == 0 || digits > 6 || digits >= name.size() || name[digits] != '_') return std::nullopt;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".sql") != 0) return std::nullopt;
    return std::stoi(name.substr(0, digits));
}

int LatestSchemaVersion(const std::vector<SchemaFile>& files) {
    int latest = 0;
    for (const auto& f : files)
        if (auto v = SchemaFileVersion(f.name)) latest = std::max(latest, *v);
    return latest;
}

int DatabaseSchemaVersion(db::Connection& conn) {
    // to_regclass gives NULL for a missing table, where selecting from it would be an error.
    auto exists = conn.Exec("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!exists.GetBool(0, 0)) return 0;
    auto max = conn.Exec("SELECT coalesce(max(version), 0) FROM schema_version");
    return static_cast<int>(max.GetInt(0, 0));
}

std::vector<int> InitSchema(db::Connection& conn, const std::vector<SchemaFile>& files) {
    std::map<int, const SchemaFile*> numbered;
    const SchemaFile* grants = nullptr;
    for (const auto& f : files) {
        if (f.name == kGrantsFile) {
            grants = &f;
        } else if (auto v = SchemaFileVersion(f.name)) {
            // Names may differ and still clash: "1_a.sql" and "001_b.sql" are both version 1.
            if (!numbered.emplace(*v, &f).second)
                throw db::Error("schema: two files have version " + std::to_string(*v));
        }
    }

    std::vector<int> applied;
    db::Transaction tx(conn);
    // Taken before the table is created and read, so that a second init waits here instead of
    // running the same files. PostgreSQL releases the lock when the transaction ends, either way.
    conn.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {db::Text(kInitLock)});
    conn.Exec(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        " version integer PRIMARY KEY,"
        " file text NOT NULL,"
        " sha256 text NOT NULL,"
        " applied_at timestamptz NOT NULL DEFAULT now())");
    std::map<int, std::string> done;
    auto rows = conn.Exec("SELECT version, file, sha256 FROM schema_version ORDER BY version");
    for (int r = 0; r < rows.Rows(); ++r) {
        const int version = static_cast<int>(rows.GetInt(r, 0));
        auto it = numbered.find(version);
        if (it == numbered.end())
            throw db::Error("schema: the database has version " + std::to_string(version) + " (" + rows.Get(r, 1) +
                            "), which this program does not know; use a newer program");
        // The hash recorded when the file ran must still match, so an applied file may not be
        // edited; a change needs a file with a new number.
        if (TextSha256(it->second->text) != rows.Get(r, 2))
            throw db::Error("schema: " + it->second->name + " changed after it was applied");
        done.emplace(version, rows.Get(r, 1));
    }
    const int current = done.empty() ? 0 : done.rbegin()->first;
    for (const auto& [version, file] : numbered) {
        // With 1 and 3 recorded, a new file 2 stops the run below, while a file 4 is applied.
        if (done.count(version)) continue;
        // Files are applied in order only: one slipped in below the
        // database's version was never tried on top of the ones after it.
        if (version < current)
            throw db::Error("schema: " + file->name + " is older than the database's version " +
                            std::to_string(current));
        try {
            conn.ExecScript(file->text);
        } catch (const db::Error& e) {
            // Adds the file's name to the message and keeps the SQLSTATE for the caller.
            throw db::Error("schema: " + file->name + ": " + e.what(), e.Sqlstate());
        }
        // Written in the same transaction as the script, so the record and its effect stand or
        // fall together.
        conn.Exec("INSERT INTO schema_version (version, file, sha256) VALUES ($1, $2, $3)",
                  {db::Int(version), db::Text(file->name), db::Text(TextSha256(file->text))});
        applied.push_back(version);
    }
    // Runs after the numbered files, whose tables it can then name, and is not recorded, so it may
    // change without a new version.
    if (grants) {
        try {
            conn.ExecScript(grants->text);
        } catch (const db::Error& e) {
            throw db::Error(std::string("schema: ") + kGrantsFile + ": " + e.what(), e.Sqlstate());
        }
    }
    tx.Commit();
    return applied;
}

}  // namespace line
