/*
 * Hands a station's serial numbers to its runs from the blocks in the ledger, while a thread of
 * its own leases the next block. One mutex guards the ledger and the flags through which takers
 * and thread talk: WantLease sets leaseWanted_, Run turns it into leasing_ and calls the leaser
 * with the mutex free, Record files the answer, and answered_ wakes the takers. A change goes to
 * the ledger first and shows in memory only once it is on disk. Close has to stop the thread
 * before it uses the leaser itself.
 */
#include "station/serials/serial_blocks.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace station {

namespace {

// Fractions are cut off, so 2.9 seconds read as "2 s".
std::string Seconds(platform::Duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// The ranges of a block the server sent, as the ledger keeps them; nothing
// when they are not 16-bit ranges.
std::optional<std::vector<SerialRange>> LedgerRanges(const std::vector<LeasedRange>& leased) {
    std::vector<SerialRange> ranges;
    for (const auto& r : leased) {
        // Tested before the casts below, which would turn 65536 into 0 and let it pass for a real
        // number. With first <= last, the two outer limits bound both ends.
        if (r.first < 0 || r.last > 0xFFFF || r.first > r.last) return std::nullopt;
        ranges.push_back({static_cast<uint16_t>(r.first), static_cast<uint16_t>(r.last)});
    }
    // SerialLedger::Check refuses ranges out of order, but the order of the server's answer means
    // nothing. Overlaps survive the sort and are left for Check to find.
    std::sort(ranges.begin(), ranges.end(),
              [](const SerialRange& a, const SerialRange& b) { return a.first < b.first; });
    return ranges;
}

}  // namespace

std::unique_ptr<SerialBlocks> SerialBlocks::Open(SerialBlocksOptions options, std::string& error) {
    if (!options.leaser) {
        error = "no way to lease serial numbers from the line";
        return nullptr;
    }
    if (!IsLedgerJobName(options.job)) {
        error = "the job name \"" + options.job + "\" is not 1 to 64 printable characters without a space";
        return nullptr;
    }
    // The constructor and the thread read the clock without a null test, so the default has to be
    // in place before the object exists.
    if (!options.clock) options.clock = platform::RealClock();
    auto ledger = SerialLedger::Open(options.ledgerPath, error);
    if (!ledger) return nullptr;
    return std::unique_ptr<SerialBlocks>(new SerialBlocks(std::move(options), std::move(ledger)));
}

SerialBlocks::SerialBlocks(SerialBlocksOptions options, std::unique_ptr<SerialLedger> ledger)
    : options_(std::move(options)), ledger_(std::move(ledger)) {
    // A lease wanted before the thread gets to its wait is not lost, because Run tests
    // leaseWanted_ before it sleeps.
    thread_ = std::thread([this] { Run(); });
    std::lock_guard<std::mutex> lock(mutex_);
    // The block the next number comes from decides, as after a Take.
    const LedgerBlock* current = nullptr;
    for (const auto& [lease, block] : ledger_->Blocks())
        if (block.job == options_.job && block.free > 0) {
            current = &block;
            break;
        }
    if (!current || Left() * 4 <= current->size) WantLease();
}

SerialBlocks::~SerialBlocks() { Stop(); }

void SerialBlocks::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    answered_.notify_all();
    // The mutex must be free here, since Run needs it to see stop_ and leave. The join lasts as
    // long as a Lease call still under way. After a Close the destructor finds nothing left to
    // join.
    if (thread_.joinable()) thread_.join();
}

// The caller holds mutex_, as for WantLease, Failed, Record and NoneLeftNow. The mutex is not
// recursive, so none of them may lock it again.
size_t SerialBlocks::Left() const {
    size_t left = 0;
    for (const auto& [lease, block] : ledger_->Blocks())
        if (block.job == options_.job) left += block.free;
    return left;
}

void SerialBlocks::WantLease() {
    if (stop_ || leasing_ || leaseWanted_) return;
    // The pause counts from the end of a failed request and ends with the first block granted.
    // With retryAfter at 10 s and a failure at 100 s, a Take at 105 s asks for nothing and one at
    // 110 s asks again.
    if (failing_ && tried_ && options_.clock->now() < lastTry_ + options_.retryAfter) return;
    leaseWanted_ = true;
    wake_.notify_one();
}

void SerialBlocks::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || leaseWanted_; });
        if (stop_) break;
        leaseWanted_ = false;
        // Both flags change under one lock, so a taker never sees the moment between wanted and
        // under way and gives up too early.
        leasing_ = true;
        leaseStarted_ = options_.clock->now();
        lock.unlock();
        // The lock is off during the request, so other threads go on taking numbers from the
        // blocks at hand.
        const LeaseAnswer answer = options_.leaser->Lease(options_.job);
        lock.lock();
        // Recorded even when stopping: a later Close gives it back.
        Record(answer);
        leasing_ = false;
        tried_ = true;
        lastTry_ = options_.clock->now();
        answered_.notify_all();
    }
    // A request wanted but never sent would hold waiting takers until their deadline.
    leaseWanted_ = false;
    answered_.notify_all();
}

void SerialBlocks::Failed(NoneLeft why, const std::string& message) {
    // Only the first failure in a row sets the time: requests begun at 100 s and 111 s that both
    // fail are reported as failing since 100 s, with the reason of the second.
    if (!failing_) failingSince_ = leaseStarted_;
    failing_ = true;
    failure_ = why;
    failureMessage_ = message;
}

void SerialBlocks::Record(const LeaseAnswer& answer) {
    switch (answer.kind) {
    case LeaseAnswer::Kind::UsedUp:
        return Failed(NoneLeft::JobUsedUp, answer.message);
    case LeaseAnswer::Kind::Refused:
        return Failed(NoneLeft::Refused, answer.message);
    case LeaseAnswer::Kind::Unreachable:
        return Failed(NoneLeft::ServerUnreachable, answer.message);
    case LeaseAnswer::Kind::Granted:
        break;
    }
    // A block that makes no sense is not used: it could hand a number out twice.
    const std::string nonsense = "the line server's block makes no sense: ";
    if (answer.job != options_.job) return Failed(NoneLeft::Refused, nonsense + "it is for job \"" + answer.job + "\"");
    const auto ranges = LedgerRanges(answer.ranges);
    if (!ranges) return Failed(NoneLeft::Refused, nonsense + "its ranges are not 16-bit serial numbers");
    const LedgerRecord record = LedgerRecord::Lease(answer.lease, options_.job, *ranges);
    // Append checks again, but asking first tells a senseless block (Refused) from a file that
    // cannot be written (LedgerFailed).
    if (const std::string why = ledger_->Check(record); !why.empty()) return Failed(NoneLeft::Refused, nonsense + why);
    if (!ledger_->Append(record)) return Failed(NoneLeft::LedgerFailed, ledger_->Error());
    failing_ = false;
}

TakeResult SerialBlocks::NoneLeftNow() const {
    TakeResult result;
    const platform::Duration now = options_.clock->now();
    // Nothing has failed since the last block came, so the taker merely ran out of patience with a
    // request not yet answered.
    if (!failing_) {
        result.why = NoneLeft::ServerUnreachable;
        result.since = leaseStarted_;
        result.message =
            "waiting for a block of serial numbers from the line server for " + Seconds(now - leaseStarted_);
        return result;
    }
    result.why = failure_;
    result.since = failingSince_;
    switch (failure_) {
    case NoneLeft::ServerUnreachable:
        result.message = "no block of serial numbers from the line server for " + Seconds(now - failingSince_) + ": " +
                         failureMessage_;
        break;
    case NoneLeft::JobUsedUp:
        result.message = "the line server has no serial number left for job " + options_.job + ": " + failureMessage_;
        break;
    case NoneLeft::Refused:
        result.message =
            "the line server gave no block of serial numbers for job " + options_.job + ": " + failureMessage_;
        break;
    case NoneLeft::LedgerFailed:
    case NoneLeft::Closed:
        result.message = failureMessage_;
        break;
    }
    return result;
}

TakeResult SerialBlocks::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set once, outside the loop, so that being woken and finding the new numbers gone does not
    // lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + options_.takeWait;
    for (;;) {
        // Tested on every turn, because the wait below lets the lock go and Close may come in
        // between.
        if (closed_) return {std::nullopt, NoneLeft::Closed, "the station's serial numbers are closed", {}};
        for (const auto& [lease, block] : ledger_->Blocks()) {
            if (block.job != options_.job || block.free == 0) continue;
            const uint16_t serial = *block.FirstFree();
            // On disk before it goes out.
            if (!ledger_->Append(LedgerRecord::Take(lease, serial)))
                return {std::nullopt, NoneLeft::LedgerFailed, ledger_->Error(), {}};
            inFlight_[serial] = lease;
            // For a block of 100 the request goes out at 25 left (25 * 4 <= 100), not at 26. Left
            // counts all blocks of the job, so an untouched second block holds it off.
            if (Left() * 4 <= block.size) WantLease();
            return {serial, {}, {}, {}};
        }
        // Another block may be on its way (or others took the last one's
        // numbers first): wait for it, but only so long.
        WantLease();
        // While the pause after a failure lasts, WantLease sets nothing and no answer can come, so
        // the taker is told at once.
        if (!(leasing_ || leaseWanted_) ||
            !answered_.wait_until(lock, deadline, [this] { return closed_ || !(leasing_ || leaseWanted_); }))
            return NoneLeftNow();
    }
}

bool SerialBlocks::Used(uint16_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = inFlight_.find(serial);
    if (it == inFlight_.end()) return false;
    if (!ledger_->Append(LedgerRecord::Used(it->second, serial))) return false;
    // Erased only after the append: when the write fails, the entry stays and the call can be made
    // again. A second call after success returns false.
    inFlight_.erase(it);
    return true;
}

CloseReport SerialBlocks::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return {};
        // Set before Stop, so that woken takers leave with Closed and no free number goes out
        // while the blocks are given back.
        closed_ = true;
    }
    Stop();
    std::unique_lock<std::mutex> lock(mutex_);
    CloseReport report;
    std::vector<int64_t> leases;
    // The loop works from a copy of the ids, as it appends to the ledger and drops the lock
    // between blocks.
    for (const auto& [lease, block] : ledger_->Blocks()) leases.push_back(lease);
    bool reachable = true;
    for (const int64_t lease : leases) {
        const LedgerBlock& block = ledger_->Blocks().at(lease);
        if (!reachable) {
            // Left as they are: the free ones stay usable for the next start.
            report.pending += block.Count(SerialState::Returning);
            continue;
        }
        // The return is on disk before the server hears of it. After a crash in between, the
        // numbers load as Returning, not Free, so none goes out that the server may already have
        // taken back.
        if (const auto unused = block.Numbers(SerialState::Free);
            !unused.empty() && !ledger_->Append(LedgerRecord::Return(lease, unused))) {
            report.message = ledger_->Error();
            break;
        }
        // With those whose return got no answer before.
        const auto asked = block.Numbers(SerialState::Returning);
        if (asked.empty()) continue;
        lock.unlock();
        const ReturnAnswer answer = options_.leaser->Return(lease, asked);
        lock.lock();
        if (answer.kind != ReturnAnswer::Kind::Answered) {
            report.pending += asked.size();
            report.message = std::to_string(report.pending) + " serial numbers not given back yet (lease " +
                             std::to_string(lease) + "): " + answer.message;
            // A refusal concerns this lease alone and the others are still asked; with no answer
            // at all, the rest are not tried.
            reachable = answer.kind != ReturnAnswer::Kind::Unreachable;
            continue;
        }
        // The server's word on what was asked; whatever it does not say it
        // took back stays out of use.
        const std::set<int64_t> taken(answer.returned.begin(), answer.returned.end());
        std::vector<uint16_t> returned, kept;
        // Asked about 5, 6 and 7 and answered with 5 and 7 returned, this puts 6 in kept. A number
        // the server names without being asked is ignored.
        for (uint16_t serial : asked) (taken.count(serial) ? returned : kept).push_back(serial);
        if (!ledger_->Append(LedgerRecord::Returned(lease, returned, kept))) {
            report.pending += asked.size();
            report.message = ledger_->Error();
            break;
        }
        report.returned += returned.size();
        report.kept += kept.size();
    }
    return report;
}

SerialCounts SerialBlocks::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    SerialCounts counts;
    counts.left = Left();
    counts.inFlight = inFlight_.size();
    for (const auto& [lease, block] : ledger_->Blocks()) {
        if (block.job == options_.job) counts.gaps += block.Count(SerialState::Gap);
        counts.returnPending += block.Count(SerialState::Returning);
    }
    return counts;
}

}  // namespace station
