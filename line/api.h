// The line's HTTP/JSON API. Every request but GET /health carries a
// station's token (Authorization: Bearer ...); a request that is not
// authorised or not valid changes nothing.
//
//   GET  /health              the server and its database answer
//   GET  /v1/job/{name}       the job's pinned image SHA-256 and lease size
//   POST /v1/lease            {"job"} -> a block of serial numbers
//   POST /v1/lease/return     {"lease", "unused": [...]} -> the numbers go back to the job
//   POST /v1/attempts         {"attempts": [...]} -> stored once per attempt id
//   POST /v1/heartbeat        the station's state, the latest kept
//
// The API holds nothing between requests: every fact is in the database,
// so several servers on one database serve one line.
#pragma once

#include "line/db.h"
#include "line/http_server.h"

#include <exception>
#include <string>

namespace line {

// Per request: a station's upload of more attempts than this is refused.
inline constexpr size_t kMaxAttemptsPerBatch = 1000;

// {"error": message} with the status.
HttpReply ErrorReply(int status, const std::string& message);
// The answer to a request the database failed: 503 while it is away or busy
// (try again), 400 for a value it refused, 500 otherwise; logged but the 400.
HttpReply DatabaseFailureReply(const HttpRequest& request, const db::Error& error);
// The answer to a request that failed otherwise: 500, logged.
HttpReply InternalFailureReply(const HttpRequest& request, const std::exception& error);

class Api {
public:
    explicit Api(db::Pool& pool) : pool_(pool) {}
    HttpReply Handle(const HttpRequest& request);

private:
    db::Pool& pool_;
};

}  // namespace line
