// line_bench: the line server against a throw-away PostgreSQL (tests/line's
// fixture), and prints:
//   - leases, uploads (batches of attempts) and heartbeats per second with
//     16 stations at once, each with its own token, thread and client
//     (station::LineClient over http::MakeClient), and each call's p50 and
//     p99 latency;
//   - a slot run's time with the line on against off: rv31k508-mp-tool-sim
//     programs 16 simulated mice (USB latency, real time) with the same
//     firmware, once with a [Line] section in its config.ini and once
//     without, round after round.
// No figure is checked: the machine is shared, so they are printed with its
// load.
//   line_bench [--seconds N] [--stations N] [--batch N] [--rounds N]
#include "bench/line/line_rig.h"
#include "bench/line/process.h"
#include "line/admin.h"
#include "platform/http/http.h"
#include "platform/records/production_log.h"
#include "platform/records/serial_numbers.h"
#include "station/line_client.h"
#include "tests/line/line_fixture.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linebench;
using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 5;  // per call
    int stations = 16;
    int batch = 16;  // attempts per upload: a full gang's round
    int rounds = 5;  // of the slot run, each with the line off and on
};

// Fills o over its defaults and returns false for an unknown word, an option without its value or
// a figure out of range; main then prints the usage.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        // strcmp gives 0 on a match, hence the negation. The ++i takes the value along, so the
        // loop does not read it as an option.
        if (!std::strcmp(argv[i], "--seconds") && more)
            o.seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--stations") && more)
            o.stations = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--batch") && more)
            o.batch = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds") && more)
            o.rounds = std::atoi(argv[++i]);
        else
            return false;
    }
    // Checked once at the end, so that the defaults and the given values pass the same test. 0
    // rounds is allowed and leaves out the slot runs.
    return o.seconds > 0 && o.stations >= 1 && o.stations <= 64 && o.batch >= 1 && o.batch <= 200 && o.rounds >= 0;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One call's figures over every station.
struct CallFigures {
    // Guards the figures while the station threads add theirs; PrintCall reads without it, after
    // RunPhase has joined them all.
    std::mutex mutex;
    std::vector<double> latenciesMs;  // of the answered calls
    long ok = 0, failed = 0, usedUp = 0;
    double seconds = 0;  // the phase's wall time
};

// Each station calls `call` on its own thread and client until the time is
// up or the call says to stop (the job's numbers used up).
void RunPhase(const Options& o, const std::string& url, const std::vector<std::string>& tokens,
              const std::function<station::CallState(station::LineClient&, int station, long n)>& call,
              CallFigures& figures) {
    // Holds the threads back until all of them exist and end is set, so that the stations start
    // together and thread creation is not measured.
    std::atomic<bool> go{false};
    // A plain variable is enough: it is written before go is stored, and the threads read it only
    // after they have seen go set.
    Clock::time_point end;  // set before go
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(o.stations));
    for (int s = 0; s < o.stations; ++s) {
        // s is captured by value because the loop goes on changing it; the rest is by reference
        // and stays alive until the joins below.
        threads.emplace_back([&, s] {
            auto http = http::MakeClient();
            station::LineClient client(*http, url, tokens[static_cast<size_t>(s)]);
            // Latencies and counts stay local to the thread until its loop ends, so the stations
            // do not wait for each other's lock while they are being measured.
            std::vector<double> mine;
            long ok = 0, failed = 0, usedUp = 0;
            while (!go) std::this_thread::yield();
            // The time is checked only between calls, so a call begun just before end still runs
            // to its finish and counts.
            for (long n = 0; Clock::now() < end; ++n) {
                const auto before = Clock::now();
                const station::CallState state = call(client, s, n);
                // Recorded before the state is looked at, so failed and used-up calls are in the
                // percentiles too.
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                if (state == station::CallState::Ok) {
                    ++ok;
                } else if (state == station::CallState::UsedUp) {
                    ++usedUp;
                    // Once the numbers are used up this station stops early, while the others go
                    // on until they meet the same answer or the time ends.
                    break;
                } else {
                    ++failed;
                }
            }
            std::lock_guard<std::mutex> lock(figures.mutex);
            figures.latenciesMs.insert(figures.latenciesMs.end(), mine.begin(), mine.end());
            figures.ok += ok;
            figures.failed += failed;
            figures.usedUp += usedUp;
        });
    }
    const auto started = Clock::now();
    end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    go = true;
    for (auto& t : threads) t.join();
    // Measured after the joins, so it includes calls that ran past the end. The rates divide by
    // this and not by the seconds asked for.
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

// Prints one table row under the header from ApiPhases, so the column widths must match it.
// perCall turns calls into items: 1000 leases of 8 numbers in 5 s print as 200.0/s and 1600
// numbers/s.
void PrintCall(const char* name, const CallFigures& f, const char* per = nullptr, long perCall = 1) {
    std::printf("%-10s %8ld %9.1f/s %8.2f %8.2f %8.2f %7ld", name, f.ok, static_cast<double>(f.ok) / f.seconds,
                Quantile(f.latenciesMs, 0.5), Quantile(f.latenciesMs, 0.99), Quantile(f.latenciesMs, 1.0), f.failed);
    if (per) std::printf("   %.0f %s/s", static_cast<double>(f.ok * perCall) / f.seconds, per);
    if (f.usedUp) std::printf("   (the job's numbers ran out)");
    std::printf("\n");
}

// Builds a passed attempt as a station would send it, with a fresh attempt id each time. The
// serial also picks the slot, 1 to 16: serial 15 gives slot 16, serial 16 gives slot 1.
station::Attempt BenchAttempt(const std::string& job, const std::string& sha256, int station, uint16_t serial) {
    station::Attempt a;
    a.attemptId = records::NewAttemptId();
    a.job = job;
    a.program = "RV31K508_MP_Tool_Sim";
    a.programVersion = "1.0.0";
    a.timestamp = records::LocalTimestamp(std::chrono::system_clock::now());
    a.durationMs = 2480;
    a.outcomeCode = 0;
    a.outcomeName = "passed";
    // station counts from 0, so this is the name ApiPhases registered for the same thread's token.
    a.host = "bench-" + std::to_string(station + 1);
    a.slot = 1 + serial % 16;
    a.devicePath = "sim:hid#vid_0603&pid_1020&col02#00000001";
    a.vidPid = "0603:1020";
    a.imageFile = "fw.bin";
    a.imageCrc32 = "1a2b3c4d";
    a.imageSha256 = sha256;
    a.resultCode = 0;
    a.resultText = "Successful";
    a.timesLeft = 7;
    a.serial = serial;
    return a;
}

// Numbers for uploaded passes, none reserved; they repeat after 65532.
uint16_t NextSerial(std::atomic<uint32_t>& counter) {
    for (;;) {
        // The counter keeps 32 bits while the serial takes the low 16, so 65541 gives 5 again. The
        // increment is atomic: two threads never get the same counter value, and a reserved number
        // is simply passed over.
        const auto serial = static_cast<uint16_t>(++counter);
        if (!records::IsReservedSerial16(serial)) return serial;
    }
}

void ApiPhases(const Options& o, line::db::Connection& admin, const std::string& url, const Firmware& firmware) {
    // libcurl's global set-up on this thread, before the stations' threads.
    http::MakeClient();
    std::vector<std::string> tokens;
    tokens.reserve(static_cast<size_t>(o.stations));
    // Token s belongs to thread s: RunPhase picks them by the same index, so there must be one for
    // each station.
    for (int s = 0; s < o.stations; ++s) tokens.push_back(line::AddStation(admin, "bench-" + std::to_string(s + 1)));
    // Leases and uploads each get a job of their own, so using up the numbers of the first does
    // not touch the second.
    const line::Job leases = line::CreateJob(admin, {"leases", firmware.imageFile, 0x0001, 0xFFFE, 65000, 8});
    const line::Job uploads = line::CreateJob(admin, {"uploads", firmware.imageFile, 0x0001, 0xFFFE, 65000, 8});

    std::printf("\n%d stations at once, %.0f s per call; latency of each call in ms\n", o.stations, o.seconds);
    std::printf("%-10s %8s %11s %8s %8s %8s %7s\n", "call", "ok", "rate", "p50", "p99", "max", "failed");
    CallFigures lease;
    RunPhase(
        o, url, tokens, [&](station::LineClient& c, int, long) { return c.TakeLease(leases.name).status.state; },
        lease);
    PrintCall("lease", lease, "numbers", leases.leaseSize);

    CallFigures upload;
    // Shared by all stations, so that two of them do not upload a pass with the same number before
    // the counter wraps.
    std::atomic<uint32_t> serials{0};
    RunPhase(
        o, url, tokens,
        [&](station::LineClient& c, int s, long) {
            // The batch is built inside the timed call, so the upload's latency includes making
            // its attempts.
            std::vector<station::Attempt> batch;
            batch.reserve(static_cast<size_t>(o.batch));
            for (int i = 0; i < o.batch; ++i)
                batch.push_back(BenchAttempt(uploads.name, uploads.imageSha256, s, NextSerial(serials)));
            return c.UploadAttempts(batch).status.state;
        },
        upload);
    PrintCall("upload", upload, "attempts", o.batch);

    CallFigures heartbeat;
    RunPhase(
        o, url, tokens,
        [&](station::LineClient& c, int, long n) {
            station::HeartbeatState state;
            state.job = leases.name;
            // Runs through 0 to 16 busy slots, so the heartbeats differ from one call to the next.
            state.slotsBusy = static_cast<int>(n % 17);
            state.passes = n;
            state.numbersLeft = 8;
            state.imageSha256 = leases.imageSha256;
            state.programVersion = "1.0.0";
            return c.Heartbeat(state).state;
        },
        heartbeat);
    PrintCall("heartbeat", heartbeat);
    // The counter shows more than 16 bits only after it has wrapped, which is when NextSerial
    // began to hand out numbers a second time.
    if (serials > 0xFFFF) std::printf("(uploaded numbers repeated after 65532: the server flagged those passes)\n");
}

// One `program` command of the simulated programmer on 16 mice: its wall
// time and its runs' times as it printed them.
struct ProgramRun {
    double wallMs = 0;
    std::vector<double> runMs;
    int passed = 0;
    int exitStatus = -1;
};

// Runs the command once in the given folder and collects its result events through the output
// callback. The callback refers to run and mutex, so both are declared before the process and
// outlive it.
ProgramRun RunProgram(const StationFolder& folder) {
    ProgramRun run;
    std::mutex mutex;
    Process program(folder.Name(), {kSimCli, "--isp", "16", "--app", "0", "--json", "program"}, folder.Environment(),
                    folder.OutputFile(), [&](const std::string& line) {
                        // Parsing is told not to throw: a line that is not JSON gives a discarded
                        // value, which is not an object and is skipped.
                        const auto event = nlohmann::json::parse(line, nullptr, false);
                        if (!event.is_object() || event.value("event", "") != "result") return;
                        std::lock_guard<std::mutex> lock(mutex);
                        run.runMs.push_back(event.value("duration_ms", 0.0));
                        run.passed += event.value("result", "") == "passed";
                    });
    const auto start = Clock::now();
    program.Start();
    run.exitStatus = program.Wait(std::chrono::minutes(2));
    // The whole command from start to exit, so it also holds the program's start-up and settling,
    // which the single runs' duration_ms leave out.
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return run;
}

// Gives 0 for an empty list, so a command that reported no runs prints an average of 0 ms.
double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

void SlotRunPhase(const Options& o, line::db::Connection& admin, const std::string& url, const std::string& root,
                  const Firmware& firmware) {
    if (o.rounds == 0) return;
    constexpr const char* kJob = "slot-run";
    line::CreateJob(admin, {kJob, firmware.imageFile, 0x0001, 0xFFFE, 65000, 32});
    // The two folders share the firmware and differ in the line section: an empty one here, the
    // server, station, job and token in the other.
    const StationFolder off(root, "line-off", firmware, {});
    const StationFolder on(root, "line-on", firmware, {url, "slot-bench", kJob, line::AddStation(admin, "slot-bench")});

    std::printf(
        "\nslot runs, 16 simulated mice per command (%s --isp 16 program), %d rounds with the line off and on\n",
        kSimCli, o.rounds);
    // Index 0 is the line off, index 1 the line on, as lineOn below.
    std::vector<double> runs[2], walls[2];
    int passed[2] = {0, 0}, failedCommands = 0;
    for (int r = 0; r < o.rounds; ++r) {
        // Off first in even rounds, on first in odd ones: a drift of the machine's load falls on both.
        for (int k = 0; k < 2; ++k) {
            // Round 0 gives 0 then 1, round 1 gives 1 then 0.
            const int lineOn = (r + k) % 2;
            const ProgramRun run = RunProgram(lineOn ? on : off);
            failedCommands += run.exitStatus != 0;
            runs[lineOn].insert(runs[lineOn].end(), run.runMs.begin(), run.runMs.end());
            walls[lineOn].push_back(run.wallMs);
            passed[lineOn] += run.passed;
            std::printf("  round %d, line %s: %2d passed, runs %.0f ms on average, command %.0f ms%s\n", r + 1,
                        lineOn ? "on " : "off", run.passed, Mean(run.runMs), run.wallMs,
                        run.exitStatus ? " (exit status not 0)" : "");
        }
    }
    // Proof that the programs really worked with the line: its job name must appear in the
    // station's own log. Without such rows both sides would have run alike, and a ratio near 1
    // would say nothing.
    long onLine = 0;
    for (const auto& row : ReadStationLog(on.LogFolder()).rows) onLine += row[records::ColJob] == kJob;
    std::printf("runs passed: %d with the line off, %d on; log lines of the job: %ld\n", passed[0], passed[1], onLine);
    if (onLine == 0) {
        std::printf("the programs took no part in the line ([Line] ignored): no figure for the line's cost\n");
        return;
    }
    // The goal is printed for the reader and not enforced. Means of 2480 ms off and 2500 ms on
    // give a ratio of 1.0081, which is within it.
    std::printf("a run (its duration_ms), mean:    off %8.1f ms   on %8.1f ms   ratio %.4f  (goal <= 1.01)\n",
                Mean(runs[0]), Mean(runs[1]), Mean(runs[1]) / Mean(runs[0]));
    for (const auto& [name, q] : {std::pair{"a run, fastest:", 0.0}, {"a run, median:", 0.5}, {"a run, p99:", 0.99}})
        std::printf("%-33s off %8.1f ms   on %8.1f ms\n", name, Quantile(runs[0], q), Quantile(runs[1], q));
    std::printf("the whole command (3 s settle),   off %8.1f ms   on %8.1f ms   ratio %.4f\n", Mean(walls[0]),
                Mean(walls[1]), Mean(walls[1]) / Mean(walls[0]));
    if (failedCommands) std::printf("%d commands ended with a status other than 0\n", failedCommands);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--stations 1..64] [--batch 1..200] [--rounds N]\n", argv[0]);
        return 2;
    }
    // Line buffering also when the output goes to a file or a pipe, so progress shows as it
    // happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        std::string root = (std::filesystem::temp_directory_path() / "line-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so root holds the real folder name from here on and
        // must be a writable string.
        if (!mkdtemp(root.data())) throw std::runtime_error("mkdtemp failed");
        const std::string db = linetest::NewLineDatabase();
        auto admin = line::db::Connection::Open(linetest::Cluster().Conninfo(db));
        const Firmware firmware = MakeFirmware(root + "/firmware");
        line::HttpOptions http;
        // Port 0 lets the system choose a free one; the real number comes from server.Port() once
        // the server is up.
        http.port = 0;
        linetest::LineServer server(db, http);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
        std::printf(
            "line_bench: line server in this process at %s (8 database connections), PostgreSQL 15 on a "
            "unix socket; clients: libcurl\n",
            url.c_str());
        std::printf("load average before: %s (%u cores)\n", LoadAverage().c_str(), std::thread::hardware_concurrency());
        ApiPhases(o, admin, url, firmware);
        SlotRunPhase(o, admin, url, root, firmware);
        std::printf("load average after:  %s\n", LoadAverage().c_str());
        // With an error code, remove_all reports a failure there instead of throwing, so a
        // leftover folder does not fail a finished bench.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
