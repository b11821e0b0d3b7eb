// A program's one link to its production line: everything a station does on
// the line, behind one object that the gang programmer and Quillet hold
// alike (window and command line).
//
// Built from config.ini's [Line] (LoadLineSetup), it makes its own HTTP
// clients, one per thread that talks (the job's look-ups, the serial
// numbers' lease thread, the uploader, the heartbeat), all with the CA file
// of the settings, and:
// - fetches the job and keeps the image's SHA-256 it pinned, also in a small
//   file beside config.ini (kJobFileName, replaced whole), so that a station
//   started while the server is away still knows which image it may program;
// - owns the serial numbers' blocks and their ledger (the gang programmer
//   only; SerialBlocks);
// - uploads the production log's lines (Uploader) once AttachJournal named
//   the log, and stamps each line with the station and the job;
// - sends a heartbeat every few seconds (HeartbeatSender) once the program
//   gave its busy slots (StartHeartbeat);
// - answers the runs' questions before the erase (RunGate);
// - says since when the line server does not answer (for the window);
// - closes cleanly: a last upload and heartbeat, the unused numbers back.
#pragma once

#include "platform/clock.h"
#include "platform/http/http.h"
#include "platform/records/production_log.h"
#include "station/heartbeat.h"
#include "station/line_client.h"
#include "station/line_settings.h"
#include "station/run_gate.h"
#include "station/serials/serial_blocks.h"
#include "station/uploader.h"
#include "station/waiter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace station {

// The job's pinned image as the line server last told it, beside config.ini:
//   rv31k508-line-job 1
//   job mouse-2026-12
//   image_sha256 <64 lower-case hex digits>
inline constexpr const char* kJobFileName = "line-job";
inline constexpr const char* kJobFileFirstLine = "rv31k508-line-job 1";

using HttpFactory = std::function<std::unique_ptr<http::Client>(const http::ClientOptions&)>;

struct LinkOptions {
    // Filled by OpenStationLink from config.ini.
    LineSettings settings;
    std::string folder;  // config.ini's folder, ending with a separator; empty: the working folder

    // The gang programmer: serial numbers from the line's blocks.
    bool serialNumbers = false;
    std::string programVersion;  // in each heartbeat

    // What tests put in place of the network and of time. Empty or null:
    // the real ones.
    HttpFactory makeHttp;                    // http::MakeClient
    std::shared_ptr<BlockLeaser> leaser;     // the line's, over a client of the link's own
    std::shared_ptr<platform::Clock> clock;  // the blocks' and the job's retries
    std::chrono::milliseconds heartbeatInterval{5000};
    std::chrono::milliseconds takeWait{2000};  // SerialBlocksOptions::takeWait
    std::shared_ptr<Waiter> heartbeatWaiter, uploaderWaiter;
    WallClock now;
};

struct LinkCloseReport {
    size_t linesWaiting = 0;   // journal lines the server has not confirmed; sent at the next start
    CloseReport serials;       // the unused numbers given back
    bool serialsKept = false;  // the server did not answer: the numbers stay for the next start
    std::string message;       // for the operator; empty when all went well
};

class StationLink : public RunGate {
public:
    // Null with `error` when the ledger cannot be opened (another program
    // holds it, a damaged line) or the settings are incomplete.
    static std::unique_ptr<StationLink> Open(LinkOptions options, std::string& error);
    // Close(), when it did not run.
    ~StationLink() override;
    StationLink(const StationLink&) = delete;
    StationLink& operator=(const StationLink&) = delete;

    // The program's production log, before the first run: its lines carry
    // the station's and the job's names, each appended line is uploaded, and
    // a log that cannot be written stops runs. The log outlives the link.
    void AttachJournal(records::ProductionLog& journal);
    // Starts the heartbeat; `slotsBusy` is read on the sender's thread.
    void StartHeartbeat(std::function<int()> slotsBusy);

    // Since when the line server has not answered; nothing while it does.
    std::optional<std::chrono::system_clock::time_point> UnreachableSince() const;
    // The image the job pinned (SHA-256), empty while it is not known.
    std::string PinnedImage() const;
    // The numbers' counts; nothing without serial numbers.
    std::optional<SerialCounts> Serials() const;
    const LineSettings& Settings() const { return options_.settings; }

    // Stops the threads, sends what the journal still holds and a last
    // heartbeat, and gives the unused numbers back when the server answers
    // (when it does not, they stay in the ledger for the next start). After
    // it, runs are refused. Once; later calls report nothing.
    LinkCloseReport Close();

    // RunGate
    std::optional<records::Outcome> CheckRun(const records::ImageDigest& image) override;
    SerialGrant TakeSerial() override;
    void SerialUsed(uint16_t serial) override;

private:
    explicit StationLink(LinkOptions options);
    std::unique_ptr<LineClient> NewClient(std::unique_ptr<http::Client>& http);
    // The pinned SHA-256, asking the server again when it is not known or
    // the server refused; otherwise the outcome that stops the run.
    std::optional<records::Outcome> PinnedOrRefusal(std::string& sha256);
    void FetchJob();  // under jobMutex_
    void Appended(const records::LogEntry& entry);
    HeartbeatState State();

    LinkOptions options_;
    http::ClientOptions httpOptions_;

    std::unique_ptr<http::Client> jobHttp_, leaseHttp_, uploadHttp_, heartbeatHttp_;
    std::unique_ptr<LineClient> jobClient_, leaseClient_, uploadClient_, heartbeatClient_;

    mutable std::mutex jobMutex_;  // the job's client and what it learnt
    std::string pinned_;           // the job's image SHA-256; empty: not known
    std::string jobProblem_;       // why it is not known, or what the server refused
    bool jobRefused_ = false;      // the server said no (no such job, token not accepted)
    bool jobTried_ = false;
    platform::Duration lastJobTry_{};

    std::unique_ptr<SerialBlocks> blocks_;
    records::ProductionLog* journal_ = nullptr;
    std::unique_ptr<Uploader> uploader_;
    std::unique_ptr<HeartbeatSender> heartbeat_;

    mutable std::mutex stateMutex_;
    std::function<int()> slotsBusy_;
    std::string lastImage_;  // the SHA-256 of the image the last run read
    int64_t passes_ = 0, fails_ = 0;
    std::atomic<bool> closed_{false};
};

// The link a program holds for the [Line] of `configFile`: null with an
// empty `error` when config.ini names no line (the program works as it
// always did), null with `error` when the station cannot work on its line
// (which key or file is wrong, and what to do). `options` gives the rest.
std::unique_ptr<StationLink> OpenStationLink(const std::string& configFile, LinkOptions options, std::string& error);

// The job file's path in `folder`.
std::string JobFileIn(const std::string& folder);

}  // namespace station
