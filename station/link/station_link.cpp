#include "station/link/station_link.h"

#include "platform/files.h"
#include "platform/text.h"
#include "station/line_leaser.h"
#include "station/pinned_image.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace station {

namespace {

using records::Outcome;
using records::ResultCode;

// The steps a refusal names.
constexpr const char* kStepJournal = "journal";
constexpr const char* kStepJob = "line job";
constexpr const char* kStepSerial = "serial number";

// How often a run asks the server for the job again while its image is not
// known; between, runs are refused at once.
constexpr platform::Duration kJobRetry = std::chrono::seconds(10);
// A look-up of the job holds up at most the run that asks.
constexpr std::chrono::milliseconds kJobTimeout{5000};

bool IsLowerHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The SHA-256 the job file keeps for `job`; empty when the file is missing,
// names another job or is not one (a torn or edited file is not trusted).
std::string ReadJobFile(const std::string& path, const std::string& job) {
    std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
    if (!in) return {};
    std::string first, jobLine, shaLine, extra;
    if (!std::getline(in, first) || !std::getline(in, jobLine) || !std::getline(in, shaLine) || std::getline(in, extra))
        return {};
    std::string sha = shaLine.rfind("image_sha256 ", 0) == 0 ? shaLine.substr(13) : std::string();
    if (first != kJobFileFirstLine || jobLine != "job " + job || !IsLowerHex64(sha)) return {};
    return sha;
}

// "1 serial number", "3 serial numbers".
std::string Count(size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string JobFileText(const std::string& job, const std::string& sha256) {
    return std::string(kJobFileFirstLine) + "\njob " + job + "\nimage_sha256 " + sha256 + "\n";
}

}  // namespace

std::string JobFileIn(const std::string& folder) { return folder + kJobFileName; }

StationLink::StationLink(LinkOptions options) : options_(std::move(options)) {
    if (!options_.makeHttp) options_.makeHttp = [](const http::ClientOptions& o) { return http::MakeClient(o); };
    if (!options_.clock) options_.clock = platform::RealClock();
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
    httpOptions_.caFile = options_.settings.caFile;
}

std::unique_ptr<LineClient> StationLink::NewClient(std::unique_ptr<http::Client>& http) {
    http = options_.makeHttp(httpOptions_);
    return std::make_unique<LineClient>(*http, options_.settings.server, options_.settings.token);
}

std::unique_ptr<StationLink> StationLink::Open(LinkOptions options, std::string& error) {
    if (options.settings.server.empty() || options.settings.job.empty() || options.settings.token.empty()) {
        error = "the line settings are incomplete (server, job and token)";
        return nullptr;
    }
    std::unique_ptr<StationLink> link(new StationLink(std::move(options)));
    LinkOptions& o = link->options_;
    {
        // The job's look-ups wait less than the other calls: a run may be
        // the one that waits.
        http::ClientOptions jobOptions = link->httpOptions_;
        jobOptions.timeout = kJobTimeout;
        link->jobHttp_ = o.makeHttp(jobOptions);
        link->jobClient_ = std::make_unique<LineClient>(*link->jobHttp_, o.settings.server, o.settings.token);
    }
    link->uploadClient_ = link->NewClient(link->uploadHttp_);
    link->heartbeatClient_ = link->NewClient(link->heartbeatHttp_);
    {
        std::lock_guard<std::mutex> lock(link->jobMutex_);
        link->pinned_ = ReadJobFile(JobFileIn(o.folder), o.settings.job);
        link->FetchJob();
    }
    if (o.serialNumbers) {
        SerialBlocksOptions serials;
        serials.ledgerPath = LedgerFileIn(o.folder);
        serials.job = o.settings.job;
        serials.leaser = o.leaser;
        if (!serials.leaser) {
            link->leaseClient_ = link->NewClient(link->leaseHttp_);
            serials.leaser = std::make_shared<LineLeaser>(*link->leaseClient_);
        }
        serials.clock = o.clock;
        serials.takeWait = o.takeWait;
        link->blocks_ = SerialBlocks::Open(std::move(serials), error);
        if (!link->blocks_) {
            link->closed_ = true;
            return nullptr;
        }
    }
    return link;
}

StationLink::~StationLink() { Close(); }

void StationLink::FetchJob() {
    const CallResult<JobInfo> job = jobClient_->GetJob(options_.settings.job);
    jobTried_ = true;
    lastJobTry_ = options_.clock->Now();
    if (job.Ok()) {
        jobRefused_ = false;
        jobProblem_.clear();
        if (job.value.imageSha256 != pinned_) {
            pinned_ = job.value.imageSha256;
            // Kept for a start while the server is away; a file that cannot
            // be written only costs that.
            const std::filesystem::path file = platform::PathFromUtf8(JobFileIn(options_.folder));
            std::error_code ec;
            if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
            platform::ReplaceFileContent(file, JobFileText(options_.settings.job, pinned_));
        }
        return;
    }
    jobProblem_ = job.status.message;
    // A server that answers no means it: no image is the job's until it says
    // otherwise. One that does not answer leaves what the station knew.
    jobRefused_ = job.status.state != CallState::Unreachable;
}

std::optional<Outcome> StationLink::PinnedOrRefusal(std::string& sha256) {
    std::lock_guard<std::mutex> lock(jobMutex_);
    if ((pinned_.empty() || jobRefused_) && (!jobTried_ || options_.clock->Now() - lastJobTry_ >= kJobRetry))
        FetchJob();
    if (jobRefused_)
        return Outcome::Fail(ResultCode::LineUnreachable, kStepJob,
                             "job " + options_.settings.job + ": " + jobProblem_);
    if (pinned_.empty())
        return Outcome::Fail(ResultCode::LineUnreachable, kStepJob,
                             "the image job " + options_.settings.job +
                                 " pinned is not known yet and the line server cannot tell it: " + jobProblem_);
    sha256 = pinned_;
    return std::nullopt;
}

std::optional<Outcome> StationLink::CheckRun(const records::ImageDigest& image) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!image.sha256.empty()) lastImage_ = image.sha256;
    }
    if (closed_)
        return Outcome::Fail(ResultCode::LineUnreachable, kStepJob, "the station's link to the line is closed");
    if (journal_)
        if (std::string why = journal_->AppendProblem(); !why.empty())
            return Outcome::Fail(ResultCode::JournalNotWritable, kStepJournal, why);
    std::string pinned;
    if (auto refusal = PinnedOrRefusal(pinned)) return refusal;
    return CheckPinnedImage(image, pinned);
}

SerialGrant StationLink::TakeSerial() {
    if (!blocks_)
        return {std::nullopt, Outcome::Fail(ResultCode::LineUnreachable, kStepSerial,
                                            "this station takes no serial numbers from the line")};
    const TakeResult taken = blocks_->Take();
    if (taken.serial) return {taken.serial, {}};
    const ResultCode code =
        taken.why == NoneLeft::JobUsedUp ? ResultCode::JobSerialsUsedUp : ResultCode::LineUnreachable;
    return {std::nullopt, Outcome::Fail(code, kStepSerial, taken.message)};
}

void StationLink::SerialUsed(uint16_t serial) {
    // A number the ledger could not mark used counts as a gap at the next
    // start: never handed out again either way.
    if (blocks_) blocks_->Used(serial);
}

void StationLink::Appended(const records::LogEntry& entry) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (entry.outcome.Passed())
            ++passes_;
        else if (!entry.outcome.Stopped())
            ++fails_;
    }
    if (uploader_) uploader_->Notify();
}

void StationLink::AttachJournal(records::ProductionLog& journal) {
    if (journal_ || closed_) return;
    UploaderOptions upload;
    upload.logFolder = journal.Folder();
    uploader_ = std::make_unique<Uploader>(
        *uploadClient_, upload, options_.uploaderWaiter ? options_.uploaderWaiter : MakeWaiter(), options_.now);
    journal_ = &journal;
    journal.OnLine(options_.settings.station, options_.settings.job,
                   [this](const records::LogEntry& entry) { Appended(entry); });
    uploader_->Start();
}

HeartbeatState StationLink::State() {
    HeartbeatState s;
    s.job = options_.settings.job;
    s.programVersion = options_.programVersion;
    std::function<int()> slotsBusy;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        slotsBusy = slotsBusy_;
        s.passes = passes_;
        s.fails = fails_;
        s.imageSha256 = lastImage_;
    }
    if (slotsBusy) s.slotsBusy = slotsBusy();
    if (blocks_) s.numbersLeft = static_cast<int64_t>(blocks_->Counts().left);
    return s;
}

void StationLink::StartHeartbeat(std::function<int()> slotsBusy) {
    if (heartbeat_ || closed_) return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        slotsBusy_ = std::move(slotsBusy);
    }
    heartbeat_ = std::make_unique<HeartbeatSender>(
        *heartbeatClient_, [this] { return State(); }, options_.heartbeatInterval,
        options_.heartbeatWaiter ? options_.heartbeatWaiter : MakeWaiter(), options_.now);
    heartbeat_->Start();
}

std::optional<std::chrono::system_clock::time_point> StationLink::UnreachableSince() const {
    // The heartbeat asks every few seconds; the uploader, while it waits to
    // try again, would still say "unreachable" long after the server is back.
    if (heartbeat_) return heartbeat_->Status().unreachableSince;
    if (uploader_) return uploader_->Status().unreachableSince;
    return std::nullopt;
}

std::string StationLink::PinnedImage() const {
    std::lock_guard<std::mutex> lock(jobMutex_);
    return jobRefused_ ? std::string() : pinned_;
}

std::optional<SerialCounts> StationLink::Serials() const {
    if (!blocks_) return std::nullopt;
    return blocks_->Counts();
}

LinkCloseReport StationLink::Close() {
    if (closed_.exchange(true)) return {};
    LinkCloseReport report;
    std::vector<std::string> notes;
    if (uploader_) {
        // One more round now (after the one the thread may be in), then the
        // thread goes.
        uploader_->UploadPending();
        uploader_->Stop();
        report.linesWaiting = uploader_->Status().linesWaiting;
        if (report.linesWaiting)
            notes.push_back(Count(report.linesWaiting, "line", "lines") +
                            " of the production log not on the line server yet; they go at the next start (" +
                            uploader_->Status().lastError + ")");
    }
    if (journal_) journal_->OnLine(options_.settings.station, options_.settings.job, {});
    // The last state, and whether the server is there to take numbers back.
    bool reachable = false;
    if (heartbeat_) {
        heartbeat_->Stop();
        reachable = heartbeat_->SendOnce();
    } else if (blocks_) {
        reachable = heartbeatClient_->Heartbeat(State()).Ok();
    }
    if (blocks_) {
        if (reachable) {
            report.serials = blocks_->Close();
            if (!report.serials.message.empty()) notes.push_back(report.serials.message);
        } else {
            // Given back, they would be lost to this station until the
            // server answers again; kept, a start while it is still away
            // programs on with them.
            report.serialsKept = true;
            if (const size_t left = blocks_->Counts().left)
                notes.push_back(Count(left, "serial number stays", "serial numbers stay") +
                                " with this station for its next start: the line server does not answer");
        }
    }
    for (const std::string& note : notes) report.message += (report.message.empty() ? "" : "; ") + note;
    return report;
}

std::unique_ptr<StationLink> OpenStationLink(const std::string& configFile, LinkOptions options, std::string& error) {
    error.clear();
    const LineSetup setup = LoadLineSetup(configFile);
    if (!setup.onLine) return nullptr;
    if (!setup.error.empty()) {
        error = setup.error;
        return nullptr;
    }
    options.settings = setup.settings;
    const size_t slash = configFile.find_last_of("/\\");
    options.folder = slash == std::string::npos ? std::string() : configFile.substr(0, slash + 1);
    std::unique_ptr<StationLink> link = StationLink::Open(std::move(options), error);
    if (!link && error.empty()) error = "the station cannot work on its line";
    return link;
}

}  // namespace station
