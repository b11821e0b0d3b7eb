// The line's chaos run: four stations (rv31k508-mp-tool-sim watch, each on
// its own simulated mice that the simulated operator swaps after every run)
// program against real line servers and a real PostgreSQL, in blocks of 8,
// while a schedule drawn from a seed kill -9s stations, restarts servers,
// restarts PostgreSQL at once and takes every server away for a while.
// Afterwards the stations are stopped, started once more without mice to
// send what they still hold, and the line is checked from the database, the
// stations' logs and the serial numbers read from the devices.
//
//   line_chaos [--short] [--seed N] [--servers N] [--stations N] [--mice N]
//              [--devices N] [--keep]
//
// --short: the form CI runs (about a minute: fewer mice and events, the
// servers away for 5 s instead of 20). --servers 2: two servers on one
// database, the stations shared between them. --devices N: go on after the
// schedule until at least N devices passed (long form: 2000). --keep: keep
// the run's folder (each program's output, logs, ledgers) also when all
// holds; it is kept anyway when something does not.
//
// Prints the seed, the schedule, progress, and the figures; exits 1 when a
// must-be-0 figure is not 0 (or the long form programmed too few devices),
// 2 on a bad command line, 3 when the line could not be set up.
#include "bench/line/chaos_schedule.h"
#include "bench/line/line_invariants.h"
#include "bench/line/line_rig.h"
#include "bench/line/process.h"
#include "line/admin.h"
#include "tests/line/line_fixture.h"
#include "tests/line/pg_cluster.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linebench;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kJob = "chaos";
constexpr int kLeaseSize = 8;
constexpr auto kStationGrace = seconds(60);  // runs in progress finish on SIGTERM
constexpr auto kServerGrace = seconds(10);

struct Options {
    bool shortForm = false;
    uint64_t seed = 0;
    int servers = 1;
    int stations = 4;
    int mice = 0;       // per station; 0: the form's
    long devices = -1;  // -1: the form's
    bool keep = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    o.seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--short")
            o.shortForm = true;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--seed" && more)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--servers" && more)
            o.servers = std::atoi(argv[++i]);
        else if (a == "--stations" && more)
            o.stations = std::atoi(argv[++i]);
        else if (a == "--mice" && more)
            o.mice = std::atoi(argv[++i]);
        else if (a == "--devices" && more)
            o.devices = std::atol(argv[++i]);
        else
            return false;
    }
    if (o.mice == 0) o.mice = o.shortForm ? 4 : 16;
    if (o.devices < 0) o.devices = o.shortForm ? 0 : 2000;
    return o.servers >= 1 && o.servers <= 4 && o.stations >= 1 && o.stations <= 16 && o.mice >= 1 && o.mice <= 16;
}

ChaosPlan PlanFor(const Options& o) {
    ChaosPlan plan;
    if (o.shortForm) {
        plan.stationKills = 2;
        plan.serverRestarts = 1;
        plan.databaseRestarts = 1;
        plan.serverStops = 1;
        plan.stopSeconds = 5;
        plan.minGap = 4;
        plan.maxGap = 7;
    } else {
        plan.stationKills = 4;
        plan.serverRestarts = 3;
        plan.databaseRestarts = 3;
        plan.serverStops = 3;
        plan.stopSeconds = 20;
        plan.minGap = 8;
        plan.maxGap = 16;
    }
    return plan;
}

void Sleep(double s) { std::this_thread::sleep_for(milliseconds(static_cast<int64_t>(s * 1000))); }

// A line server process on a fixed port (the stations know it), restarted
// by the supervisor when it ends on its own (the database away at its start).
class Server {
public:
    Server(int index, const std::string& conninfo, const std::string& folder)
        : port_(static_cast<uint16_t>(linetest::FreeLoopbackPort())),
          process_("server-" + std::to_string(index + 1),
                   {kLineProgram, "--db", conninfo, "serve", "--listen", "127.0.0.1", "--port", std::to_string(port_)},
                   {}, folder + "/server-" + std::to_string(index + 1) + ".log", [this](const std::string& line) {
                       if (line.rfind("listening on", 0) == 0) listening_ = true;
                   }) {}

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Starts it and waits (a while) until it listens.
    void Start() {
        listening_ = false;
        process_.Start();
        const auto deadline = std::chrono::steady_clock::now() + seconds(15);
        while (!listening_ && process_.Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
    }
    void Stop(bool crash) {
        if (crash) process_.Signal(SIGKILL);
        process_.Stop(kServerGrace);
    }
    // Started again when it ended although nobody stopped it.
    void Supervise(bool wanted) {
        if (!wanted || process_.Running()) return;
        ++exits_;
        std::printf("[%7.1f] %s ended by itself; started again\n", Elapsed(), process_.Name().c_str());
        Sleep(1);
        Start();
    }
    int Exits() const { return exits_; }

private:
    uint16_t port_;
    std::atomic<bool> listening_{false};
    Process process_;
    int exits_ = 0;
};

// A station's program and what its output told: each run's result, and the
// longest time it went without a pass while it ran.
class Station {
public:
    Station(const std::string& root, const std::string& name, const Firmware& firmware, const LineSection& line,
            int mice)
        : folder_(root, name, firmware, line),
          process_(name,
                   {kSimCli, "--isp", std::to_string(mice), "--app", "0", "--replug", "--devices",
                    folder_.DevicesFile(), "--json", "watch"},
                   folder_.Environment(), folder_.OutputFile(), [this](const std::string& l) { OnLine(l); }),
          drain_(name + "-drain", {kSimCli, "--isp", "0", "--app", "0", "--json", "watch"}, folder_.Environment(),
                 folder_.OutputFile()) {}

    const std::string& Name() const { return folder_.Name(); }
    const StationFolder& Folder() const { return folder_; }

    // `counted`: the time without a pass counts from now (a first start, or
    // one after the schedule's kill); a station that ended by itself could
    // not program meanwhile.
    void Start(bool counted) {
        folder_.SetAsideDevicesFile();
        process_.Start();
        std::lock_guard<std::mutex> lock(mutex_);
        if (counted) since_ = Elapsed();
    }
    void Kill() {
        process_.Signal(SIGKILL);
        process_.Wait(seconds(10));
        std::lock_guard<std::mutex> lock(mutex_);
        Gap(Elapsed());
    }
    int Stop() { return process_.Stop(kStationGrace); }
    // Until the simulated operator notes a number written into a mouse (or
    // the time is up).
    void WaitForWrittenNumber(std::chrono::milliseconds atMost) {
        const auto written = [this] {
            size_t n = 0;
            for (const auto& line : ReadLines(folder_.DevicesFile())) n += line.ends_with(" written");
            return n;
        };
        const auto size = [this] {
            std::error_code ec;
            return std::filesystem::file_size(folder_.DevicesFile(), ec);
        };
        const size_t before = written();
        const auto deadline = std::chrono::steady_clock::now() + atMost;
        for (auto seen = size(); std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(milliseconds(2));
            if (size() == seen) continue;
            seen = size();
            if (written() != before) return;
        }
    }
    bool Running() { return process_.Running(); }

    // Without mice: only its uploader has something to do.
    void StartDrain() { drain_.Start(); }
    int StopDrain() { return drain_.Stop(kStationGrace); }

    long Passes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_;
    }
    long Fails() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fails_;
    }
    // The longest time without a pass while the program ran, and when it ended.
    std::pair<double, double> LongestGap() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {longest_, longestEnd_};
    }

private:
    void OnLine(const std::string& line) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != "result") return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (event.value("result", "") != "passed") {
            ++fails_;
            return;
        }
        ++passes_;
        Gap(Elapsed());
    }
    void Gap(double now) {
        if (now - since_ > longest_) {
            longest_ = now - since_;
            longestEnd_ = now;
        }
        since_ = now;
    }

    StationFolder folder_;
    Process process_;
    Process drain_;
    mutable std::mutex mutex_;
    long passes_ = 0, fails_ = 0;
    double since_ = 0;  // the program's start or its last pass
    double longest_ = 0, longestEnd_ = 0;
};

class ChaosRun {
public:
    explicit ChaosRun(const Options& options) : o_(options) {}
    int Run();

private:
    void SetUp();
    void Do(const ChaosEvent& event);
    // Waits until `until` (Elapsed), looking after the programs meanwhile.
    void RunUntil(double until);
    void Supervise();
    long Passes() const;
    long DevicesNoted() const;
    void Progress();
    bool Drain();
    std::vector<StationRecords> Records() const;

    Options o_;
    std::string root_;
    std::string db_;
    std::unique_ptr<line::db::Connection> admin_;
    std::vector<std::unique_ptr<Server>> servers_;
    std::vector<std::unique_ptr<Station>> stations_;
    bool serversWanted_ = true;
    bool stationsWanted_ = true;
    int stationExits_ = 0;
    double lastProgress_ = 0;
};

void ChaosRun::SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/line-chaos-XXXXXX";
    if (!mkdtemp(folder.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    root_ = folder;
    std::printf("run folder %s\n", root_.c_str());

    db_ = linetest::NewLineDatabase();
    admin_ = std::make_unique<line::db::Connection>(line::db::Connection::Open(linetest::Cluster().Conninfo(db_)));
    // The throw-away cluster commits asynchronously, which an immediate stop
    // would make lose commits; the line's database does not (the name is ours).
    admin_->Exec(("ALTER DATABASE " + db_ + " SET synchronous_commit = on").c_str());
    const Firmware firmware = MakeFirmware(root_ + "/firmware");
    line::CreateJob(*admin_, {kJob, firmware.imageFile, 0x0001, 0xFFFE, 60000, kLeaseSize});
    std::printf("PostgreSQL in %s, database %s, job %s: numbers 0x0001..0xFFFE in blocks of %d\n",
                linetest::Cluster().Folder().c_str(), db_.c_str(), kJob, kLeaseSize);

    for (int i = 0; i < o_.servers; ++i) {
        servers_.push_back(std::make_unique<Server>(i, linetest::ServerConninfo(db_), root_));
        servers_.back()->Start();
        std::printf("line server %d at %s\n", i + 1, servers_.back()->Url().c_str());
    }
    for (int i = 0; i < o_.stations; ++i) {
        LineSection line;
        line.station = "station-" + std::to_string(i + 1);
        line.server = servers_[static_cast<size_t>(i % o_.servers)]->Url();
        line.job = kJob;
        line.token = line::AddStation(*admin_, line.station);
        stations_.push_back(std::make_unique<Station>(root_, line.station, firmware, line, o_.mice));
    }
    for (auto& s : stations_) s->Start(true);
    std::printf("%d stations with %d simulated mice each, swapped after every run\n", o_.stations, o_.mice);
}

void ChaosRun::Supervise() {
    for (auto& server : servers_) server->Supervise(serversWanted_);
    if (!stationsWanted_) return;
    for (auto& s : stations_) {
        if (s->Running()) continue;
        ++stationExits_;
        std::printf("[%7.1f] %s ended by itself; started again\n", Elapsed(), s->Name().c_str());
        Sleep(1);
        s->Start(false);
    }
}

long ChaosRun::Passes() const {
    long passes = 0;
    for (const auto& s : stations_) passes += s->Passes();
    return passes;
}

long ChaosRun::DevicesNoted() const {
    long devices = 0;
    for (const auto& s : stations_)
        for (const auto& file : s->Folder().DevicesFiles())
            for (const auto& line : ReadLines(file)) devices += line.ends_with(" passed");
    return devices;
}

void ChaosRun::Progress() {
    if (Elapsed() - lastProgress_ < 10) return;
    lastProgress_ = Elapsed();
    long fails = 0;
    for (const auto& s : stations_) fails += s->Fails();
    std::printf("[%7.1f] %ld passed, %ld failed\n", Elapsed(), Passes(), fails);
    std::fflush(stdout);
}

void ChaosRun::RunUntil(double until) {
    while (Elapsed() < until) {
        Supervise();
        Progress();
        std::this_thread::sleep_for(milliseconds(100));
    }
}

void ChaosRun::Do(const ChaosEvent& event) {
    switch (event.kind) {
    case ChaosKind::KillStation: {
        Station& s = *stations_.at(static_cast<size_t>(event.target));
        // Between the number going into the mouse and the run's log line:
        // the moment a station's numbers are most at risk.
        if (event.crash) s.WaitForWrittenNumber(std::chrono::seconds(10));
        s.Kill();
        Sleep(event.pause);
        s.Start(true);
        break;
    }
    case ChaosKind::RestartServer: {
        Server& server = *servers_.at(static_cast<size_t>(event.target));
        server.Stop(event.crash);
        server.Start();
        break;
    }
    case ChaosKind::RestartDatabase:
        linetest::Cluster().RestartImmediately();
        admin_ = std::make_unique<line::db::Connection>(line::db::Connection::Open(linetest::Cluster().Conninfo(db_)));
        break;
    case ChaosKind::StopServers:
        serversWanted_ = false;
        for (auto& server : servers_) server->Stop(false);
        RunUntil(Elapsed() + event.pause);
        for (auto& server : servers_) server->Start();
        serversWanted_ = true;
        break;
    }
}

std::vector<StationRecords> ChaosRun::Records() const {
    std::vector<StationRecords> records;
    for (const auto& s : stations_) {
        StationRecords r{s->Name(), ReadStationLog(s->Folder().LogFolder()), {}};
        for (const auto& file : s->Folder().DevicesFiles()) r.devices.push_back(ReadLines(file));
        records.push_back(std::move(r));
    }
    return records;
}

// Each station once more without mice, until the database has every line
// of their logs: what a station holds goes out when it runs again.
bool ChaosRun::Drain() {
    const double started = Elapsed();
    for (auto& s : stations_) s->StartDrain();
    long missing = -1;
    while (Elapsed() - started < 150) {
        missing = AttemptsNotStored(*admin_, kJob, Records());
        if (missing == 0) break;
        Sleep(1);
    }
    for (auto& s : stations_) s->StopDrain();
    std::printf("[%7.1f] sent what the stations held in %.1f s (%ld lines not stored)\n", Elapsed(),
                Elapsed() - started, missing);
    return missing == 0;
}

int ChaosRun::Run() {
    std::printf("line_chaos: seed %llu (again: --seed %llu), %s form, %d server%s\n",
                static_cast<unsigned long long>(o_.seed), static_cast<unsigned long long>(o_.seed),
                o_.shortForm ? "short" : "long", o_.servers, o_.servers > 1 ? "s on one database" : "");
    try {
        SetUp();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_chaos: the line could not be set up: %s\n", e.what());
        return 3;
    }
    std::vector<std::string> names;
    for (const auto& s : stations_) names.push_back(s->Name());
    const auto schedule = MakeSchedule(o_.seed, PlanFor(o_), o_.stations, o_.servers);
    std::printf("schedule:\n");
    for (const auto& event : schedule) std::printf("  %s\n", Describe(event, names).c_str());
    std::fflush(stdout);

    const double start = Elapsed();
    for (const auto& event : schedule) {
        RunUntil(start + event.at);
        std::printf("[%7.1f] %s\n", Elapsed(), Describe(event, names).c_str());
        std::fflush(stdout);
        Do(event);
    }
    // The long form goes on until enough devices passed; both end on a line
    // that works for a while.
    constexpr double kCalm = 5;
    constexpr double kLongest = 30 * 60;
    RunUntil(Elapsed() + kCalm);
    while (DevicesNoted() < o_.devices && Elapsed() - start < kLongest) RunUntil(Elapsed() + 1);

    stationsWanted_ = false;
    std::printf("[%7.1f] stopping the stations (runs in progress finish)\n", Elapsed());
    for (auto& s : stations_) {
        const int status = s->Stop();
        if (status != 0 && status != 1) std::printf("  %s ended with status %d\n", s->Name().c_str(), status);
    }
    const bool drained = Drain();
    for (auto& server : servers_) server->Stop(false);

    const LineFigures figures = CheckLine(*admin_, kJob, Records());
    std::printf("\nafter %.0f s, seed %llu:\n", Elapsed() - start, static_cast<unsigned long long>(o_.seed));
    PrintFigures(figures);
    double longest = 0, longestEnd = 0;
    std::string longestStation;
    for (const auto& s : stations_) {
        const auto [gap, end] = s->LongestGap();
        if (gap > longest) {
            longest = gap;
            longestEnd = end - start;
            longestStation = s->Name();
        }
    }
    std::printf("%-58s %8.1f s  (%s, until t=%.1f s)\n", "longest time a station could not program", longest,
                longestStation.c_str(), longestEnd);
    int serverExits = 0;
    for (const auto& server : servers_) serverExits += server->Exits();
    std::printf("%-58s %8d\n", "stations that ended by themselves (started again)", stationExits_);
    std::printf("%-58s %8d\n", "servers that ended by themselves (started again)", serverExits);

    bool ok = figures.Holds() && drained;
    if (figures.devices < o_.devices) {
        std::printf("only %ld devices programmed, %ld wanted\n", figures.devices, o_.devices);
        ok = false;
    }
    std::printf("%s\n", ok ? "the line held" : "THE LINE DID NOT HOLD");
    if (ok && !o_.keep && figures.deviceFailures == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    } else {
        std::printf("run folder kept: %s\n", root_.c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--short] [--seed N] [--servers 1..4] [--stations 1..16] [--mice 1..16] "
                     "[--devices N] [--keep]\n",
                     argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ChaosRun run(options);
    return run.Run();
}
