// The serial numbers' lease requests (BlockLeaser) over the station's line
// client: POST /v1/lease and /v1/lease/return, their answers sorted into
// what SerialBlocks does next.
#pragma once

#include "station/line_client.h"
#include "station/serials/block_leaser.h"

namespace station {

class LineLeaser : public BlockLeaser {
public:
    // `client` outlives the leaser and serves only it (SerialBlocks calls
    // from one thread at a time).
    explicit LineLeaser(LineClient& client) : client_(client) {}

    LeaseAnswer Lease(const std::string& job) override;
    ReturnAnswer Return(int64_t lease, const std::vector<uint16_t>& unused) override;

private:
    LineClient& client_;
};

}  // namespace station
