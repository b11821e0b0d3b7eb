// The station's calls to the line server (docs/LINE.md), typed, over one
// http::Client. Every call tells three things apart: the server answered
// and did it (Ok), the server answered no (a 4xx: the request is wrong, the
// token is not accepted, the job's numbers are used up), or there is no use
// in the answer now (no answer, a 5xx, a 503 while its database is away, or
// an answer that is not what the call returns): try again later. An answer
// is checked before anything in it is used, so a server answering nonsense
// never gives the station a wrong number.
//
// One LineClient per thread (its http::Client serves one thread at a time).
#pragma once

#include "platform/http/http.h"
#include "station/serial_range.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace station {

enum class CallState {
    Ok,
    Refused,       // a 4xx other than the two below: the request is wrong, or no such job or lease
    TokenRefused,  // 401: the station's token is not accepted
    UsedUp,        // 409: the job's range or quantity is used up
    Unreachable,   // no answer, 5xx, or a bad answer: try again later
};

struct CallStatus {
    CallState state = CallState::Unreachable;
    int httpStatus = 0;  // 0: no answer came
    // The server's error text, why no answer came, or what was wrong with it.
    std::string message;
    bool Ok() const { return state == CallState::Ok; }
};

template <class T>
struct CallResult {
    CallStatus status;
    T value{};  // set only when status.Ok()
    bool Ok() const { return status.Ok(); }
};

struct JobInfo {
    std::string name;
    std::string imageSha256;  // 64 lower-case hex digits: the only image the job programs
    std::string imageFile;
    int64_t imageSize = 0;
    int64_t leaseSize = 0;
    uint16_t serialFirst = 0, serialLast = 0;
    int64_t quantity = 0;
};

struct Lease {
    int64_t id = 0;
    std::string job;
    std::vector<SerialRange> ranges;  // rising, apart, never a reserved number
    int64_t count = 0;                // the numbers in ranges
};

struct LeaseReturn {
    std::vector<uint16_t> returned;  // back with the job
    std::vector<uint16_t> kept;      // not taken back (an attempt reported them, or not this lease's)
};

// One attempt as the production log has it (LINE.md's field names).
struct Attempt {
    std::string attemptId, job, program, programVersion, timestamp;
    int64_t durationMs = 0;
    int outcomeCode = 0;
    std::string outcomeName;
    std::string host, devicePath, vidPid, imageFile, imageCrc32, imageSha256, resultText, outcomeStep,
        outcomeDetail;  // empty ones are left out
    std::optional<int> slot, resultCode, timesLeft;
    std::optional<uint32_t> serial;  // none: no number was written (null)
};
// The attempt as the JSON object the server takes.
std::string AttemptJson(const Attempt& attempt);

struct UploadReceipt {
    int64_t received = 0;
    int64_t stored = 0;                // new to the server; the rest it had already
    std::vector<std::string> flagged;  // passes of a number that passed before
};

struct HeartbeatState {
    std::string job;
    int slotsBusy = 0;
    int64_t passes = 0, fails = 0;  // since the program started
    int64_t numbersLeft = 0;        // in the station's block
    std::string imageSha256;        // empty when no image is loaded
    std::string programVersion;
};

class LineClient {
public:
    // server: base URL without a trailing '/' (LineSettings::server).
    LineClient(http::Client& http, std::string server, std::string token);

    CallResult<JobInfo> GetJob(const std::string& job);
    CallResult<Lease> TakeLease(const std::string& job);
    CallResult<LeaseReturn> ReturnLease(int64_t lease, const std::vector<uint16_t>& unused);
    // Ok only when the server received every attempt of the batch.
    CallResult<UploadReceipt> UploadAttempts(const std::vector<Attempt>& batch);
    CallStatus Heartbeat(const HeartbeatState& state);

private:
    http::Response Send(const char* method, const std::string& path, const std::string& body);

    http::Client& http_;
    std::string server_;
    std::string token_;
};

}  // namespace station
