// The database schema: numbered SQL files (NNN_name.sql) applied in order
// once each, recorded in schema_version with their SHA-256, then the roles'
// grants (grants.sql), every time.
#pragma once

#include "line/db.h"
#include "line/embedded.h"

#include <optional>
#include <string>
#include <vector>

namespace line {

// "001_initial.sql", "grants.sql" and their text.
using SchemaFile = EmbeddedFile;

// The files of line/schema/, built into the program, sorted by name.
const std::vector<SchemaFile>& SchemaFiles();

// A numbered file's version ("001_initial.sql" -> 1); nothing for others.
std::optional<int> SchemaFileVersion(const std::string& name);
// The highest version among the files.
int LatestSchemaVersion(const std::vector<SchemaFile>& files = SchemaFiles());

// The database's version: 0 when it has no schema yet.
int DatabaseSchemaVersion(db::Connection& conn);

// Brings the database to the files' latest version in one transaction
// (two inits at once take turns) and returns the versions it applied: none
// when it was up to date. Throws db::Error when a file applied earlier has
// changed since, when the database is newer than the files, or when a
// statement fails (nothing is then changed).
std::vector<int> InitSchema(db::Connection& conn, const std::vector<SchemaFile>& files = SchemaFiles());

}  // namespace line
