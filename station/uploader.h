// Sends the production log's lines to the line server. The day files
// (logs/YYYY-MM-DD.csv) stay the journal: lines are read from them, in day
// order, from a saved position on, and go out in batches as POST
// /v1/attempts. The position (a day file and the byte just past the last
// confirmed line) is kept in kUploadPositionFile in the log folder, written
// whole (temporary file, sync, rename), and moves only past lines the server
// confirmed it received, so a station that dies between a send and the save
// sends the batch again, and the server, which keeps an attempt once per
// attempt_id, stores nothing twice.
//
// Lines that are not sent, and why:
// - a last line without its CRLF is still being written (or the program died
//   writing it): it waits until it is complete, or until a later day file
//   shows that it never will be;
// - a line of an older width has no attempt_id, job or program_version. Those
//   lines were written before the station was on a line; an id made up from
//   their content would let two identical attempts (same second, same
//   result) fall into one, and they belong to no job the server knows, which
//   it requires. They stay in the CSV only;
// - a line with an empty job column was written while the station was on no
//   line;
// - a damaged line (cut short by a crash, or not parseable).
// A line the server refuses as wrong (400) is found by halving the batch
// and set aside, counted and reported, so one bad line cannot hold back the
// ones after it.
#pragma once

#include "station/line_client.h"
#include "station/waiter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace station {

inline constexpr const char* kUploadPositionFile = "line-upload-position";

struct UploaderOptions {
    std::string logFolder;  // the production log's folder
    size_t maxBatchAttempts = 200;
    // The server takes at most 64 KiB in one body.
    size_t maxBatchBytes = 48 * 1024;
    // Looks for new lines this often when nobody says there are any.
    std::chrono::milliseconds recheck = std::chrono::seconds(60);
    // While the server cannot be reached: the first wait, doubled up to the
    // last. New lines do not cut a wait short.
    std::chrono::milliseconds firstRetry = std::chrono::seconds(2);
    std::chrono::milliseconds maxRetry = std::chrono::seconds(60);
};

// A place in the journal: a day file's name ("2026-12-15.csv") and a byte
// offset in it. An empty file name is the start of the first day file.
struct JournalPosition {
    std::string file;
    uint64_t offset = 0;
    bool operator==(const JournalPosition&) const = default;
};

struct UploaderStatus {
    size_t linesWaiting = 0;  // complete lines still to send
    std::optional<std::chrono::system_clock::time_point> lastSuccess;
    // Since when every try failed; none while the server answers.
    std::optional<std::chrono::system_clock::time_point> unreachableSince;
    size_t skippedLines = 0;  // lines of an older width or of no job, not sent (since start)
    size_t damagedLines = 0;  // lines that could not be read, not sent (since start)
    size_t refusedLines = 0;  // lines the server refused, set aside (since start)
    std::string lastError;    // the last failure; empty after a round that sent everything
};

class Uploader {
public:
    // `client` is used from the uploader's thread only once Start() ran.
    Uploader(LineClient& client, UploaderOptions options, std::shared_ptr<Waiter> waiter = MakeWaiter(),
             WallClock now = {});
    ~Uploader();  // Stop()
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // A background thread sends what is waiting, then waits for Notify(),
    // the recheck time or, while the server cannot be reached, the retry time.
    void Start();
    // Ends the thread: at once when it waits, else after the request in
    // flight (at most the http::Client's timeout).
    void Stop();
    // A line was appended: the thread looks at once (unless it is waiting to
    // retry an unreachable server).
    void Notify();

    // One round on the caller's thread: batch after batch until every
    // complete line is confirmed (true) or one batch could not be (false).
    bool UploadPending();

    UploaderStatus Status() const;
    // Where the saved position says the next line begins.
    JournalPosition SavedPosition() const;

private:
    enum class Round { Done, TryLater };
    Round SendRound();
    void Run();

    LineClient& client_;
    const UploaderOptions options_;
    std::shared_ptr<Waiter> waiter_;
    WallClock now_;

    std::mutex roundMutex_;  // one round at a time
    JournalPosition position_;
    bool positionLoaded_ = false;

    mutable std::mutex statusMutex_;
    UploaderStatus status_;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> retrying_{false};
};

}  // namespace station
