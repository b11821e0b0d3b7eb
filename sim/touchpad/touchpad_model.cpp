/*
 * Plays a touchpad that is flashed page by page. StartPage picks a page, data reports fill a
 * buffer, and the Checksum command sums that buffer, stores it if the page is complete and
 * prepares the reply that a later feature read fetches. One mutex guards all of this state. Faults
 * change or withhold replies, not the stored bytes.
 */
#include "sim/touchpad/touchpad_model.h"

#include "sim/descriptors/known_descriptors.h"

#include <algorithm>
#include <cstring>

namespace sim {

std::vector<sim::SimCollection> TouchpadModel::Collections() const {
    // The order must match kMouse, kCommand and kData, which the report handlers compare with the
    // collection index. Lengths include the report id.
    return {
        {0x0001, 0x0002, 4, 0, 0},                          // mouse: report 1, 3 bytes
        {0xFF00, 0x0060, kReportLength, 0, kReportLength},  // command: report 0x30
        {0xFF00, 0x0060, 0, 0, kReportLength},              // data: report 0x31
    };
}

std::vector<uint8_t> TouchpadModel::ReportDescriptor() const { return sim::descriptors::TouchpadDescriptor(); }

// Needs kPageSize readable bytes. Each byte is added, then the low half is rotated left by one:
// 0x81 gives 0x0081, then 0x0003; a following 0xFF gives 0x0102, then 0x0104. The rotation makes
// the sum depend on the order of the bytes.
uint16_t TouchpadModel::PageChecksum(const uint8_t* page) {
    uint16_t s = 0;
    for (int i = 0; i < kPageSize; ++i) {
        s = static_cast<uint16_t>(s + page[i]);
        const uint16_t low = s & 0xFF;
        s = static_cast<uint16_t>((s & 0xFF00) | (((low << 1) | (low >> 7)) & 0xFF));
    }
    return s;
}

void TouchpadModel::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    // badChecksumTimes counts down in this copy, so setting the faults again restarts it.
    faults_ = faults;
}

std::vector<uint8_t> TouchpadModel::Flash() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}

int TouchpadModel::InitCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inits_;
}

int TouchpadModel::EndCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
}

std::optional<uint16_t> TouchpadModel::LastChecksumReply(int page) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (page < 0 || page >= kPageCount) return std::nullopt;
    return checksumReplies_[page];
}

bool TouchpadModel::OnSetFeature(int collection, const uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (len != kReportLength) return false;
    if (collection == kData) {
        if (data[0] != kDataReportId || page_ < 0 || dataReports_ >= kDataReportsPerPage) return false;
        // The page's last report brings 2 bytes; its bytes 3-7 are ignored.
        const size_t n = dataReports_ < kDataReportsPerPage - 1 ? 7 : 2;
        // A full page is 146 * 7 + 2 = 1024 bytes.
        received_.insert(received_.end(), data + 1, data + 1 + n);
        ++dataReports_;
        return true;
    }
    if (collection != kCommand || data[0] != kCommandReportId) return false;
    // Set before the command is judged, so even a refused later command ends the effect of
    // endReplyFails.
    endAsked_ = data[1] == EndBurn;
    reply_.fill(0);
    reply_[0] = kCommandReportId;
    switch (data[1]) {
    case InitBurn:
        ++inits_;
        page_ = -1;
        reply_[1] = faults_.initReply1;
        reply_[2] = faults_.initReply2;
        return true;
    case StartPage:
        if (data[2] >= kPageCount) return false;
        page_ = data[2];
        received_.clear();
        dataReports_ = 0;
        return true;
    case Checksum: {  // of the page just received
        std::vector<uint8_t> page(received_);
        // An incomplete page is padded with zeros just for the sum; the size check below keeps it
        // out of flash_.
        page.resize(kPageSize, 0);
        uint16_t sum = PageChecksum(page.data());
        if (page_ >= 0 && page_ == faults_.badChecksumPage && faults_.badChecksumTimes != 0) {
            sum = static_cast<uint16_t>(sum + 1);
            if (faults_.badChecksumTimes > 0) --faults_.badChecksumTimes;
        }
        if (page_ >= 0) {
            if (received_.size() == kPageSize) std::copy(page.begin(), page.end(), flash_.begin() + page_ * kPageSize);
            // Keeps the sum as answered, so a faulty reply shows up here as well.
            checksumReplies_[page_] = sum;
        }
        reply_[2] = static_cast<uint8_t>(sum >> 8);
        reply_[3] = static_cast<uint8_t>(sum & 0xFF);
        reply_[4] = faults_.checksumStatus;
        return true;
    }
    case EndBurn:
        ++ends_;
        page_ = -1;
        reply_[1] = EndBurn;
        return true;
    default:
        return false;
    }
}

// The reply is not used up: reading again returns the same bytes until the next command. A
// one-byte buffer succeeds but receives nothing.
bool TouchpadModel::OnGetFeature(int collection, uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (collection != kCommand || len == 0 || data[0] != kCommandReportId || faults_.commandGetFails) return false;
    if (endAsked_ && faults_.endReplyFails) return false;
    // Byte 0 stays the report id the caller asked for.
    std::memcpy(data + 1, reply_.data() + 1, std::min(len, kReportLength) - 1);
    return true;
}

}  // namespace sim
