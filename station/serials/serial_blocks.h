// A station's serial numbers on a line: blocks leased from the line server,
// kept in the SerialLedger, handed out one by one to the slots' runs.
//
// Take gives the next number of the oldest block of the job that has one
// (never a reserved number), after its "take" is on disk. When a quarter of
// the block it took from is left, a thread of its own asks for the next
// block, and records it before any of its numbers go out. Take never waits
// on the network longer than takeWait: with nothing left it says why (the
// server unreachable since when, the job's numbers used up, a refusal). A
// failed request is tried again on the first Take after retryAfter.
//
// The job is fixed for the object; blocks of another job in the ledger are
// left alone until Close gives their unused numbers back. Close gives back
// the unused numbers of every block (and those whose return got no answer
// before) and records the server's answer; an object dropped without Close
// gives nothing back, as after a crash: the next one goes on from the ledger.
//
// Safe from any thread (up to 16 slot workers take at once). The leaser is
// called from one thread at a time.
#pragma once

#include "platform/clock.h"
#include "station/serials/block_leaser.h"
#include "station/serials/serial_ledger.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace station {

struct SerialBlocksOptions {
    std::string ledgerPath;  // LedgerFileIn(config.ini's folder)
    std::string job;
    std::shared_ptr<BlockLeaser> leaser;
    std::shared_ptr<platform::Clock> clock;  // RealClock() when null
    platform::Duration retryAfter = std::chrono::seconds(10);
    // How long a Take with nothing left waits for a block on its way (real
    // time: the leaser's answer ends it).
    std::chrono::milliseconds takeWait{2000};
};

// Why a Take gave no number.
enum class NoneLeft {
    ServerUnreachable,  // no block from the server: no answer, or none yet
    JobUsedUp,          // the server has no number left for the job (409)
    Refused,            // the server refused the lease, or answered nonsense
    LedgerFailed,       // the ledger could not be written
    Closed,             // after Close
};

struct TakeResult {
    std::optional<uint16_t> serial;
    NoneLeft why = NoneLeft::ServerUnreachable;  // when no serial
    std::string message;                         // for the operator, when no serial
    platform::Duration since{};                  // on the clock: since when no block came
};

struct SerialCounts {
    size_t left = 0;           // numbers of the job that may still go out
    size_t gaps = 0;           // of the job, taken by an earlier process and never confirmed used
    size_t inFlight = 0;       // taken by this process, run not finished
    size_t returnPending = 0;  // asked to go back, no answer yet (any job)
};

struct CloseReport {
    size_t returned = 0;  // the server took them back
    size_t kept = 0;      // the server did not take them back
    size_t pending = 0;   // no answer: they go back at the next Close
    std::string message;  // why some are pending, or the ledger failed
};

class SerialBlocks {
public:
    // Opens the ledger and starts asking for a block when too few are left.
    // Null with `error` when the ledger cannot be opened (SerialLedger::Open)
    // or the options are incomplete.
    static std::unique_ptr<SerialBlocks> Open(SerialBlocksOptions options, std::string& error);
    // Without Close nothing goes back (as after a crash).
    ~SerialBlocks();
    SerialBlocks(const SerialBlocks&) = delete;
    SerialBlocks& operator=(const SerialBlocks&) = delete;

    TakeResult Take();
    // The run that took `serial` finished with it. False when this process
    // did not take it, or the ledger could not be written (it then counts as
    // a gap at the next start).
    bool Used(uint16_t serial);
    // Stops asking for blocks and gives the unused numbers back (see above).
    CloseReport Close();

    SerialCounts Counts() const;
    const std::string& Job() const { return options_.job; }

private:
    SerialBlocks(SerialBlocksOptions options, std::unique_ptr<SerialLedger> ledger);
    void Run();
    void WantLease();
    void Record(const LeaseAnswer& answer);
    void Failed(NoneLeft why, const std::string& message);
    TakeResult NoneLeftNow() const;
    size_t Left() const;
    void Stop();

    SerialBlocksOptions options_;
    std::unique_ptr<SerialLedger> ledger_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;          // the thread: a lease wanted, or stop
    std::condition_variable answered_;      // takers: the lease request ended
    std::map<uint16_t, int64_t> inFlight_;  // number -> its lease
    bool leaseWanted_ = false;
    bool leasing_ = false;
    bool stop_ = false;
    bool closed_ = false;
    platform::Duration leaseStarted_{};  // the request in flight, or the last one
    bool tried_ = false;                 // a request ended
    platform::Duration lastTry_{};       // when it ended
    bool failing_ = false;               // the requests since failingSince_ gave no block
    platform::Duration failingSince_{};
    NoneLeft failure_ = NoneLeft::ServerUnreachable;
    std::string failureMessage_;
    std::thread thread_;  // last: started once the rest is there
};

}  // namespace station
