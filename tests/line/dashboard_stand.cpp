// dashboard_stand: a line server with its dashboard on a line that has
// worked for a day, for the browser tests (tests/dashboard). Four stations
// of one job: two working now (their heartbeats keep coming), one that
// stopped 40 minutes ago, one never seen; a day of attempts uploaded
// through the API with a realistic mix of failures, one serial number
// passed twice, and station texts that are markup. Prints
//   LINE_DASHBOARD_URL, LINE_DASHBOARD_VIEWER_TOKEN, LINE_DASHBOARD_STATION_TOKEN
//   (bench-1's), LINE_DASHBOARD_JOB, LINE_DASHBOARD_PG_HOST, _PG_PORT, _PG_USER,
//   _PG_DATABASE (the database, for psql as its superuser)
// as KEY=VALUE lines, then "ready"; serves until its standard input closes
// or a stop signal comes (stand_servers.h).
#include "line/admin.h"
#include "tests/line/line_fixture.h"
#include "tests/line/stand_servers.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <fstream>
#include <random>
#include <thread>

namespace linetest {
namespace {

using nlohmann::json;

constexpr const char* kJob = "mouse-2026-12";
// What a station's markup-minded text looks like; the page must show it as
// it is and run none of it.
constexpr const char* kHostileHost = "<img src=x onerror=alert(1)>";
constexpr const char* kHostileDetail = "erase request: <script>alert(1)</script>";

struct Code {
    int code;
    const char* name;
    const char* step;
    bool writesSerial;  // the number was written before the run failed
    int weight;         // per 1000 attempts
};
// A day on a gang programmer: most pass; the device's own faults and the
// operator's stops make the rest.
constexpr Code kMix[] = {
    {0, "passed", "", true, 940},
    {14, "erase-failed", "erase", false, 15},
    {15, "write-failed", "write passes", false, 12},
    {16, "read-back-failed", "read-back passes", false, 10},
    {10, "device-open-failed", "open device", false, 8},
    {17, "info-block-rejected", "information block", true, 4},
    {18, "finish-rejected", "finish", true, 3},
    {1, "stopped", "read-back passes", false, 5},
    {11, "no-times-left", "times left", false, 3},
};

std::string IsoUtc(int64_t epochMs) {
    const time_t seconds = static_cast<time_t>(epochMs / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(epochMs % 1000));
    return text;
}

std::string Uuid(std::mt19937_64& random) {
    char text[40];
    const uint64_t a = random(), b = random();
    std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-%04llx-%012llx", static_cast<unsigned long long>(a >> 32),
                  static_cast<unsigned long long>((a >> 16) & 0xFFFF), static_cast<unsigned long long>(a & 0xFFF),
                  static_cast<unsigned long long>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

class Station {
public:
    Station(uint16_t port, std::string name, std::string token)
        : port_(port), name_(std::move(name)), token_(std::move(token)) {}
    const std::string& Token() const { return token_; }
    const std::string& Name() const { return name_; }

    // The next number of its blocks, leasing another block when they are used up.
    int64_t TakeSerial() {
        if (numbers_.empty()) {
            const auto r = HttpCall(port_, "POST", "/v1/lease", json{{"job", kJob}}.dump(), {Bearer(token_)});
            if (r.status != 200) throw std::runtime_error("lease: " + std::to_string(r.status) + " " + r.body);
            const json lease = r.Json();
            for (const auto& range : lease.at("ranges"))
                for (int64_t s = range.at(0).get<int64_t>(); s <= range.at(1).get<int64_t>(); ++s)
                    numbers_.push_back(s);
            if (numbers_.empty()) throw std::runtime_error("lease: no numbers in " + r.body);
        }
        const int64_t serial = numbers_.front();
        numbers_.pop_front();
        return serial;
    }
    int64_t NumbersLeft() const { return static_cast<int64_t>(numbers_.size()); }

    // In batches well under the server's 64 KiB, as the uploader sends them.
    void Send(const json& attempts) const {
        constexpr size_t kBatch = 60;
        for (size_t at = 0; at < attempts.size(); at += kBatch) {
            json batch = json::array();
            for (size_t i = at; i < std::min(attempts.size(), at + kBatch); ++i) batch.push_back(attempts[i]);
            const auto r = HttpCall(port_, "POST", "/v1/attempts", json{{"attempts", batch}}.dump(),
                                    {Bearer(token_), "Content-Type: application/json"});
            if (r.status != 200) throw std::runtime_error("attempts: " + std::to_string(r.status) + " " + r.body);
        }
    }

    void Heartbeat(int slotsBusy, const std::string& version) const {
        const json body = {{"job", kJob},
                           {"slots_busy", slotsBusy},
                           {"passes", 0},
                           {"fails", 0},
                           {"numbers_left", NumbersLeft()},
                           {"image_sha256", ""},
                           {"program_version", version}};
        HttpCall(port_, "POST", "/v1/heartbeat", body.dump(), {Bearer(token_), "Content-Type: application/json"});
    }

private:
    uint16_t port_;
    std::string name_, token_;
    std::deque<int64_t> numbers_;
};

json AttemptOf(std::mt19937_64& random, const Station& station, int64_t epochMs, const Code& code,
               std::optional<int64_t> serial, int slot) {
    json a = {{"attempt_id", Uuid(random)},
              {"job", kJob},
              {"program", "RV31K508_MP_Tool"},
              {"program_version", "1.0.0"},
              {"timestamp", IsoUtc(epochMs)},
              {"host", station.Name() + "-pc"},
              {"slot", slot},
              {"device_path", "0003:0603:A014.00" + std::to_string(10 + slot) + "/0"},
              {"vid_pid", "0603:A014"},
              {"image_file", "mouse-fw-2.3.hex"},
              {"image_crc32", "5d41402a"},
              {"image_sha256", "9f2c1a7be0c54d1e8a3f6b2d4c7e9a1b3d5f7092e4c6a8b0d2f4e6a8c0b2d4f6"},
              {"result_code", code.code == 0   ? 0
                              : code.code == 1 ? 1
                                               : 2},
              {"result_text", code.code == 0   ? "Successful"
                              : code.code == 1 ? "Stop"
                                               : "Burn fail"},
              {"times_left", 40},
              {"duration_ms", code.code == 0 ? 2100 + static_cast<int>(random() % 400) : 900},
              {"outcome_code", code.code},
              {"outcome_name", code.name},
              {"outcome_step", code.step},
              {"outcome_detail", code.code == 0 || code.code == 1
                                     ? ""
                                     : std::string(code.step) + " request: ioctl HIDIOCSFEATURE: Broken pipe"}};
    a["serial"] = serial ? json(*serial) : json(nullptr);
    return a;
}

}  // namespace

int Main() {
    StandStop stop;
    const std::string db = NewLineDatabase();
    auto admin = line::db::Connection::Open(Cluster().Conninfo(db));
    const std::string image = Cluster().Folder() + "/" + db + ".bin";
    std::ofstream(image, std::ios::binary) << "firmware image";
    line::CreateJob(admin, {kJob, image, 0x0100, 0x0FFF, 3000, 32});
    const std::string viewer = line::AddViewer(admin, "supervisor");

    line::HttpOptions options;
    options.port = 0;
    LineServer server(db, options);
    std::vector<Station> stations;
    for (const char* name : {"bench-1", "bench-2", "bench-3", "bench-4"})
        stations.emplace_back(server.Port(), name, line::AddStation(admin, name));

    // A day of work, up to now: bench-1 and bench-2 all day, bench-3 until
    // 40 minutes ago, bench-4 never.
    const int64_t now = admin.Exec("SELECT floor(extract(epoch FROM now()) * 1000)::bigint").GetInt(0, 0);
    constexpr int64_t kMinute = 60 * 1000;
    std::mt19937_64 random(20261215);
    int64_t firstPassOfBench1 = -1;
    for (size_t s = 0; s < 3; ++s) {
        Station& station = stations[s];
        const int64_t until = s == 2 ? now - 40 * kMinute : now - kMinute / 2;
        json attempts = json::array();
        int slot = 0;
        for (int64_t t = now - 24 * 60 * kMinute + static_cast<int64_t>(s) * 17000; t < until;
             t += 80000 + static_cast<int64_t>(random() % 40000)) {
            // Quieter at night, a pause at noon, as a line works.
            const int hourAgo = static_cast<int>((now - t) / (60 * kMinute));
            if ((hourAgo >= 14 && hourAgo < 20 && random() % 3 != 0) || (hourAgo == 6 && random() % 2 == 0)) continue;
            int pick = static_cast<int>(random() % 1000);
            const Code* code = &kMix[0];
            for (const Code& c : kMix) {
                if (pick < c.weight) {
                    code = &c;
                    break;
                }
                pick -= c.weight;
            }
            slot = slot % 8 + 1;
            std::optional<int64_t> serial;
            if (code->writesSerial) serial = station.TakeSerial();
            if (s == 0 && code->code == 0 && firstPassOfBench1 < 0) firstPassOfBench1 = *serial;
            attempts.push_back(AttemptOf(random, station, t, *code, serial, slot));
        }
        if (s == 1) {
            // A unit that passed on bench-1 passes again here (a device put
            // back in): the line flags it.
            attempts.push_back(AttemptOf(random, station, now - 180 * kMinute, kMix[0], firstPassOfBench1, 4));
            json hostile = AttemptOf(random, station, now - 2 * kMinute, kMix[1], std::nullopt, 6);
            hostile["host"] = kHostileHost;
            hostile["outcome_detail"] = kHostileDetail;
            attempts.push_back(hostile);
        }
        station.Send(attempts);
    }
    stations[0].Heartbeat(6, "1.0.0");
    stations[1].Heartbeat(5, kHostileHost);
    stations[2].Heartbeat(0, "1.0.0");
    admin.Exec(
        "UPDATE heartbeats SET received_at = now() - interval '40 minutes'"
        " WHERE station_id = (SELECT id FROM stations WHERE name = 'bench-3')");

    // The working stations go on sending heartbeats, as stations do.
    std::atomic<bool> stopping{false};
    std::thread beats([&] {
        while (!stopping) {
            for (int i = 0; i < 50 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stations[0].Heartbeat(6, "1.0.0");
            stations[1].Heartbeat(5, kHostileHost);
        }
    });

    std::printf("LINE_DASHBOARD_URL=http://127.0.0.1:%u\n", server.Port());
    std::printf("LINE_DASHBOARD_VIEWER_TOKEN=%s\n", viewer.c_str());
    std::printf("LINE_DASHBOARD_STATION_TOKEN=%s\n", stations[0].Token().c_str());
    std::printf("LINE_DASHBOARD_JOB=%s\n", kJob);
    std::printf("LINE_DASHBOARD_PG_HOST=%s\n", Cluster().Folder().c_str());
    std::printf("LINE_DASHBOARD_PG_PORT=%d\n", Cluster().Port());
    std::printf("LINE_DASHBOARD_PG_USER=%s\n", PgCluster::kAdmin);
    std::printf("LINE_DASHBOARD_PG_DATABASE=%s\n", db.c_str());
    std::printf("ready\n");
    std::fflush(stdout);
    stop.Wait();
    stopping = true;
    beats.join();
    return 0;
}

}  // namespace linetest

int main() {
    try {
        return linetest::Main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dashboard_stand: %s\n", e.what());
        return 1;
    }
}
