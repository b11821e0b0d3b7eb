/*
 * Each method makes one client call, copies the status message whatever the result, sorts the
 * call's state into an answer kind, and fills in the lease's data or the number lists on Ok alone.
 */
#include "station/line_leaser.h"

namespace station {

LeaseAnswer LineLeaser::Lease(const std::string& job) {
    const CallResult<station::Lease> result = client_.TakeLease(job);
    LeaseAnswer answer;
    answer.message = result.status.message;
    switch (result.status.state) {
    case CallState::Ok:
        answer.kind = LeaseAnswer::Kind::Granted;
        answer.lease = result.value.id;
        answer.job = result.value.job;
        for (const SerialRange& r : result.value.ranges) answer.ranges.push_back({r.first, r.last});
        break;
    case CallState::UsedUp:
        answer.kind = LeaseAnswer::Kind::UsedUp;
        break;
    case CallState::Refused:
    // A token refusal becomes a plain refusal here; after this, only the message copied above can
    // still tell the two apart.
    case CallState::TokenRefused:
        answer.kind = LeaseAnswer::Kind::Refused;
        break;
    case CallState::Unreachable:
        answer.kind = LeaseAnswer::Kind::Unreachable;
        break;
    }
    return answer;
}

ReturnAnswer LineLeaser::Return(int64_t lease, const std::vector<uint16_t>& unused) {
    const CallResult<LeaseReturn> result = client_.ReturnLease(lease, unused);
    ReturnAnswer answer;
    answer.message = result.status.message;
    switch (result.status.state) {
    case CallState::Ok:
        answer.kind = ReturnAnswer::Kind::Answered;
        answer.returned.assign(result.value.returned.begin(), result.value.returned.end());
        answer.kept.assign(result.value.kept.begin(), result.value.kept.end());
        break;
    case CallState::Unreachable:
        answer.kind = ReturnAnswer::Kind::Unreachable;
        break;
    // Unlike Lease, UsedUp has no case of its own here, so it would count as Refused too. The
    // existing distinction that matters is Unreachable, where the server gave no verdict on the
    // numbers.
    default:  // a 4xx: the lease is not the station's, or the token is not accepted
        answer.kind = ReturnAnswer::Kind::Refused;
        break;
    }
    return answer;
}

}  // namespace station
