// How a station's serial numbers get their blocks from the line server:
// POST /v1/lease and POST /v1/lease/return (docs/LINE.md) behind a small
// interface, so the numbering does not care how the request travels and the
// tests answer with a fake line.
//
// An implementation never throws and sorts each answer into what the station
// does next: use the block, stop until the job has numbers again (409), show
// the refusal (any other 4xx; a token or job that is wrong stays wrong), or
// try again later (no answer, a cut-off answer, 5xx, 503).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace station {

// An inclusive range of numbers as the server sent it. Wider than 16 bits
// so that a server answering nonsense is caught by SerialBlocks, not cut.
struct LeasedRange {
    int64_t first = 0, last = 0;
};

struct LeaseAnswer {
    enum class Kind {
        Granted,      // a block: lease, job, ranges
        UsedUp,       // 409: the job's range or quantity is used up
        Refused,      // any other 4xx
        Unreachable,  // no answer, 5xx: try again later
    };
    Kind kind = Kind::Unreachable;
    int64_t lease = 0;
    std::string job;
    std::vector<LeasedRange> ranges;
    std::string message;  // why, when not Granted
};

struct ReturnAnswer {
    enum class Kind {
        Answered,     // the server's "returned" and "kept"
        Refused,      // 4xx
        Unreachable,  // no answer, 5xx
    };
    Kind kind = Kind::Unreachable;
    std::vector<int64_t> returned, kept;
    std::string message;  // why, when not Answered
};

class BlockLeaser {
public:
    virtual ~BlockLeaser() = default;
    // A block of `job`'s numbers for this station.
    virtual LeaseAnswer Lease(const std::string& job) = 0;
    // Gives `unused` of the station's lease back.
    virtual ReturnAnswer Return(int64_t lease, const std::vector<uint16_t>& unused) = 0;
};

}  // namespace station
