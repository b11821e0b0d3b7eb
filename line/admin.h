// What the line's administrator does from the command line: jobs, stations
// and the dashboard's viewers. The server only reads them.
#pragma once

#include "line/db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace line {

struct JobRequest {
    std::string name;
    std::string imagePath;        // read once: its SHA-256 is pinned in the job
    int64_t first = 0, last = 0;  // the serial numbers, inclusive, 0..0xFFFF
    int64_t quantity = 0;         // at most this many numbers are handed out
    int64_t leaseSize = 0;        // numbers per block, 1..4096
};

struct Job {
    int64_t id = 0;
    std::string name;
    std::string imageFile;  // the file's name, without its folder
    std::string imageSha256;
    int64_t imageSize = 0;
    int64_t first = 0, last = 0, quantity = 0, leaseSize = 0;
};

// Checks the request, reads and hashes the image, stores the job. Throws
// std::invalid_argument for a request or image it cannot take, db::Error when
// the database refuses (a job of that name exists).
Job CreateJob(db::Connection& conn, const JobRequest& request);
std::optional<Job> FindJob(db::Connection& conn, const std::string& name);

// Adds a station and returns its token (tokens.h), which exists nowhere
// else: the database keeps only its hash. Throws like CreateJob.
std::string AddStation(db::Connection& conn, const std::string& name);

// Adds a viewer of the dashboard and returns its token, like AddStation.
// Once any viewer exists, the dashboard answers only a viewer's token.
std::string AddViewer(db::Connection& conn, const std::string& name);
// Takes a viewer's token back; false when there is no such viewer.
bool RemoveViewer(db::Connection& conn, const std::string& name);

}  // namespace line
