#include "gang_programmer/cli/cli.h"

#include "gang_programmer/engine/slot_engine.h"
#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/records/run_log.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/command_line.h"
#include "station/link/station_link.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace gang {

namespace {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string SerialHex(int32_t serial) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(serial) & 0xFFFFu);
    return b;
}

// Serialises the output of the workers and the main thread, and wakes the
// main loop.
class Console {
public:
    Console(std::ostream& out, bool json) : out_(out), json_(json) {}
    bool Json() const { return json_; }
    void Line(const std::string& text, const std::string& jsonText) {
        std::lock_guard<std::mutex> lock(mutex_);
        out_ << (json_ ? jsonText : text) << '\n';
        out_.flush();
    }
    void Wake() {
        {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    // Waits a few real milliseconds or until woken.
    void Pause() {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return woken_; });
        woken_ = false;
    }

private:
    std::ostream& out_;
    bool json_;
    std::mutex mutex_;
    std::mutex wakeMutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// The engine's window, for a console: bindings and results wake the main
// loop, steps and button states mean nothing here; the "runs done" message is
// handed to the main loop.
class ConsolePort : public WindowPort {
public:
    explicit ConsolePort(Console& console) : console_(console) {}
    void SlotBound(int, int) override { console_.Wake(); }
    void SlotUnbound(int) override { console_.Wake(); }
    void StepReached(int, RunStep) override {}
    void BlockDone(int, ImagePass, float) override {}
    void RunFailed(int, const records::Outcome&) override { console_.Wake(); }
    void RunEnded(int, const records::Outcome&, int32_t, const RunCounters&) override { console_.Wake(); }
    void ButtonsChanged(bool, bool) override {}
    void NoDeviceAtStart() override {}
    void PostBurnDone(bool someReady) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(someReady);
        }
        console_.Wake();
    }
    std::vector<bool> TakeDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<bool> d;
        d.swap(done_);
        return d;
    }

private:
    Console& console_;
    std::mutex mutex_;
    std::vector<bool> done_;
};

// Logs a finished run, then prints it: the line is on disk before it is shown.
class ConsoleRecorder : public RunRecorder {
public:
    ConsoleRecorder(RunLog& log, Console& console) : log_(log), console_(console) {}
    void RecordRun(const SlotRunRecord& r) override {
        log_.RecordRun(r);
        (r.result == BurnPassed ? passed : failed)++;
        console_.Line(RunResultLine(r, false), RunResultLine(r, true));
    }
    std::atomic<int> passed{0};
    std::atomic<int> failed{0};

private:
    RunLog& log_;
    Console& console_;
};

struct Options {
    std::string command;
    std::string day;
    std::string hexFile;
    bool json = false, help = false, version = false;
};

// "YYYY-MM-DD" naming a real date: it becomes a file name in the log folder.
bool IsDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const std::chrono::year_month_day date{std::chrono::year(std::stoi(text.substr(0, 4))),
                                           std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                                           std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
    return date.ok();
}

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--hex") {
            if (i + 1 >= args.size()) {
                error = "--hex needs a file";
                return false;
            }
            o.hexFile = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (o.command.empty()) {
            o.command = a;
        } else if (o.command == "summary" && o.day.empty()) {
            o.day = a;
        } else {
            error = "unexpected argument " + a;
            return false;
        }
    }
    if (o.help || o.version) return true;
    if (o.command != "program" && o.command != "watch" && o.command != "summary") {
        error = o.command.empty() ? "no command given" : "unknown command " + o.command;
        return false;
    }
    if (!o.day.empty() && !IsDay(o.day)) {
        error = "summary wants a day as YYYY-MM-DD, not " + o.day;
        return false;
    }
    return true;
}

// The firmware check of the window, as an exit code: the image file must be
// there (built from the HEX file when missing, or always with --hex) and fit.
bool PrepareImage(ProductionSettings& settings, const std::string& hexFile, std::ostream& err) {
    if (!hexFile.empty()) settings.firmwarePath = hexFile;
    if (settings.firmwarePath.empty()) {
        err << "no firmware: set Firmware/Path in " << ConfigFilePath() << " or give --hex FILE\n";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settings.firmwarePath, ec)) {
        err << settings.firmwarePath << ": HEX file not found\n";
        return false;
    }
    const std::string imagePath = MakeImagePath(settings.firmwarePath);
    if (!hexFile.empty() || !std::filesystem::exists(imagePath, ec)) {
        const ImageFileResult built = WriteImageFile(settings.firmwarePath);
        if (built.error) {
            err << built.error->Text() << '\n';
            return false;
        }
    }
    const auto size = std::filesystem::file_size(imagePath, ec);
    if (ec) {
        err << imagePath << ": image file cannot be read\n";
        return false;
    }
    if (size > static_cast<uintmax_t>(kMaxImageLength)) {
        err << imagePath << ": image is " << size << " bytes, more than " << kMaxImageLength << '\n';
        return false;
    }
    return true;
}

std::string SummaryJson(const std::string& day, const records::DaySummary& s) {
    const auto serial = [](const std::optional<uint32_t>& n) {
        return n ? JsonString(records::SerialField(*n)) : std::string("null");
    };
    std::ostringstream json;
    json << "{\"day\":" << JsonString(day) << ",\"attempts\":" << s.attempts << ",\"passed\":" << s.passes
         << ",\"failed\":" << s.attempts - s.passes << ",\"fails_by_reason\":[";
    for (size_t i = 0; i < s.failsByReason.size(); ++i) {
        const records::FailReason& f = s.failsByReason[i];
        json << (i ? ",{" : "{");
        // An older line's cause is its result text.
        if (f.code)
            json << "\"code\":" << *f.code << ",\"name\":" << JsonString(f.reason);
        else
            json << "\"text\":" << JsonString(f.reason);
        json << ",\"count\":" << f.count << "}";
    }
    json << "],\"lowest_serial\":" << serial(s.lowestSerial) << ",\"highest_serial\":" << serial(s.highestSerial)
         << ",\"duplicates\":[";
    for (size_t i = 0; i < s.duplicates.size(); ++i)
        json << (i ? "," : "") << JsonString(records::SerialField(s.duplicates[i]));
    json << "],\"damaged_lines\":" << s.damagedLines << "}";
    return json.str();
}

int Summary(const Options& o, CliEnvironment& env) {
    const auto now = env.wallClock ? env.wallClock() : std::chrono::system_clock::now();
    const std::string day = o.day.empty() ? records::LocalDay(now) : o.day;
    const std::string path = ProductionLogFolder() + day + ".csv";
    // No file is a day without attempts: the first one creates it.
    const records::LogFile file = records::ReadLogFile(path);
    if (file.state == records::LogFileState::Unreadable) {
        *env.err << path << ": the log cannot be read\n";
        return CliBadInput;
    }
    if (file.state == records::LogFileState::NotALog) {
        *env.err << path << ": not a production log (its first line is not the header)\n";
        return CliBadInput;
    }
    const records::DaySummary s = records::Summarize(file);
    if (o.json)
        *env.out << SummaryJson(day, s) << '\n';
    else
        *env.out << records::FormatSummary(day, s);
    return s.duplicates.empty() ? CliAllPassed : CliSomeFailed;
}

}  // namespace

std::string RunResultLine(const SlotRunRecord& r, bool json) {
    const char* verdict = r.result == BurnPassed ? "passed" : r.result == BurnStopped ? "stopped" : "failed";
    const records::Outcome& o = r.outcome;
    std::ostringstream line;
    if (json) {
        line << "{\"event\":\"result\",\"slot\":" << r.slot + 1 << ",\"path\":" << JsonString(r.devicePath)
             << ",\"result\":\"" << verdict << "\",\"code\":" << r.result << ",\"text\":" << JsonString(r.resultText)
             << ",\"outcome\":{\"code\":" << static_cast<int>(o.code)
             << ",\"name\":" << JsonString(std::string(records::ResultCodeName(o.code)))
             << ",\"step\":" << JsonString(o.step) << ",\"detail\":" << JsonString(o.detail) << "}"
             << ",\"serial\":" << (r.serialWritten ? JsonString(SerialHex(r.serial)) : std::string("null"))
             << ",\"times_left\":" << r.timesLeft << ",\"duration_ms\":" << r.durationMs << "}";
        return line.str();
    }
    line << "slot " << r.slot + 1 << ": " << verdict;
    if (r.serialWritten) line << " serial " << SerialHex(r.serial);
    if (r.result != BurnPassed) line << ": " << r.resultText;
    if (!o.Passed()) line << " [" << records::DescribeOutcome(o) << "]";
    line << " (" << r.durationMs << " ms)";
    return line.str();
}

std::string ProgrammerCliUsage(const CliFrontEnd& frontEnd) {
    const std::string& n = frontEnd.name;
    return "Usage: " + n + " " + frontEnd.synopsis + "[--json] [--hex FILE] program\n" +  //
           "       " + n + " " + frontEnd.synopsis + "[--json] [--hex FILE] watch\n" +    //
           "       " + n + " [--json] summary [YYYY-MM-DD]\n" +                           //
           "       " + n + " --help | --version\n" +                                      //
           "\n"
           "Programs RV31K508 mice with the settings, serial numbers and production log\n"
           "of " +
           ProgrammerFiles().program +
           " (config.ini and logs/ in one folder; --version names it).\n"
           "\n"
           "  program     bind the mice present (switching application-mode ones),\n"
           "              program them all in parallel, then exit\n"
           "  watch       program every mouse as it is plugged in, until Ctrl-C or\n"
           "              SIGTERM; runs in progress are finished first\n"
           "  summary     totals of a day's log (default today): attempts, passes,\n"
           "              fails by result code, lowest and highest serial, duplicates\n"
           "  --json      one JSON object per line instead of text\n"
           "  --hex FILE  convert this Intel HEX file and program its image\n" +
           frontEnd.options +
           "  --help      this text\n"
           "  --version   the version, the config file and the log folder\n"
           "\n"
           "On a production line (a [Line] section in config.ini, docs/LINE.md) the\n"
           "serial numbers come from the line server's blocks, every run is sent to it,\n"
           "and a run the line refuses (wrong image, no number, log not writable) fails\n"
           "before the erase.\n"
           "\n"
           "Exit status: 0 every run passed, 1 some failed, 2 no device found,\n"
           "3 bad image, config (the line's too) or command line. summary: 0, or 1 when\n"
           "a serial number was written twice; 3 when the day's log cannot be read. A\n"
           "day without a log has no attempts.\n";
}

int RunProgrammerCli(const std::vector<std::string>& args, CliEnvironment& env) {
    Options o;
    std::string error;
    if (!ParseArgs(args, o, error)) {
        *env.err << env.frontEnd.name << ": " << error << "\n\n" << ProgrammerCliUsage(env.frontEnd);
        return CliBadInput;
    }
    if (o.help) {
        *env.out << ProgrammerCliUsage(env.frontEnd);
        return CliAllPassed;
    }
    if (o.version) {
        *env.out << platform::VersionText(env.frontEnd.name, ProgrammerFiles());
        return CliAllPassed;
    }
    if (o.command == "summary") return Summary(o, env);

    const bool watch = o.command == "watch";
    const SettingsStore store;
    ProductionSettings settings;
    store.LoadSettings(settings, LoadStep::Firmware);
    if (!PrepareImage(settings, o.hexFile, *env.err)) return CliBadInput;

    Console console(*env.out, o.json);
    ConsolePort port(console);
    RunLog log(
        ProgrammerFiles(),
        [&env](const std::string& folder) {
            *env.err << env.frontEnd.name << ": the production log cannot be written in " << folder
                     << "; programming goes on\n";
        },
        env.wallClock);
    ConsoleRecorder recorder(log, console);

    // On a production line (config.ini's [Line]) the numbers, the checks
    // before each erase and the records go through the station's link.
    std::string lineError;
    station::LinkOptions lineOptions;
    lineOptions.serialNumbers = true;
    lineOptions.programVersion = platform::ToolVersion();
    std::unique_ptr<station::StationLink> line =
        station::OpenStationLink(ConfigFilePath(), std::move(lineOptions), lineError);
    if (!lineError.empty()) {
        *env.err << env.frontEnd.name << ": cannot work on the production line: " << lineError << '\n';
        return CliBadInput;
    }
    if (line) {
        line->AttachJournal(log.Journal());
        const station::LineSettings& l = line->Settings();
        *env.err << env.frontEnd.name << ": on the line " << l.server << " as station " << l.station << ", job "
                 << l.job << '\n';
    }

    EngineOptions options;
    options.recorder = &recorder;
    if (!line) options.serialStore = [&store](int32_t serial) { return store.StoreSerialNumber(serial); };
    options.workerWoken = env.workerWoken;
    options.line = line.get();
    auto engine = std::make_unique<SlotEngine>(env.hid, env.clock, port, settings, std::move(options));
    SlotTable& table = engine->Table();
    engine->CreateSlotWorkers();
    if (line) line->StartHeartbeat([&table] { return table.BusyWorkers(); });
    store.LoadSettings(settings, LoadStep::Device);
    engine->SeedSerials(settings.serialBase);
    std::unique_ptr<hid::HotplugMonitor> monitor = env.hid->CreateMonitor(env.hotplugSource);
    if (monitor) monitor->SetWakeup([&console] { console.Wake(); });

    const auto interrupted = [&env] { return env.interrupted && env.interrupted->load(); };
    std::array<std::string, kSlotCount> boundPath;
    // Reports slots bound or freed since the last look; watch starts the new ones.
    auto reportBinding = [&] {
        for (int i = 0; i < kSlotCount; ++i) {
            std::string path;
            int timesLeft = -1;
            bool ready;
            {
                std::lock_guard<SlotLock> lock(table.slotLock);
                if (table.slotBound[i] == 1) path = table.slotDataPath[i];
                if (table.timesLeftValid[i]) timesLeft = table.timesLeft[i];
                ready = table.slotRunState[i] == SlotReady;
            }
            if (path == boundPath[i]) continue;
            if (!boundPath[i].empty())
                console.Line("slot " + std::to_string(i + 1) + ": removed",
                             "{\"event\":\"removed\",\"slot\":" + std::to_string(i + 1) +
                                 ",\"path\":" + JsonString(boundPath[i]) + "}");
            boundPath[i] = path;
            if (path.empty()) continue;
            console.Line("slot " + std::to_string(i + 1) + ": bound " + path + " times-left " +
                             (timesLeft < 0 ? std::string("unknown") : std::to_string(timesLeft)),
                         "{\"event\":\"bound\",\"slot\":" + std::to_string(i + 1) + ",\"path\":" + JsonString(path) +
                             ",\"times_left\":" + std::to_string(timesLeft) + "}");
            if (watch && ready && !interrupted()) engine->StartSlot(i);
        }
    };
    // A started slot counts until its worker has recorded the run: a removal
    // resets the run state at once, even before that worker has woken.
    auto anyRunning = [&] { return table.AnyWorkerBusy(); };

    engine->InitialEnumeration();
    engine->BindArrivedDevices();
    reportBinding();
    platform::Duration lastArrival = env.clock->Now();
    bool started = false;
    int exitCode = CliAllPassed;
    std::optional<std::chrono::system_clock::time_point> unreachableSince;
    // Tells when the line server stops answering, and when it answers again.
    auto reportLine = [&] {
        if (!line) return;
        const auto since = line->UnreachableSince();
        if (since == unreachableSince) return;
        unreachableSince = since;
        if (since)
            *env.err << env.frontEnd.name << ": line server unreachable since " << records::LocalTimeOfDay(*since)
                     << '\n';
        else
            *env.err << env.frontEnd.name << ": line server answers again\n";
    };
    for (;;) {
        reportLine();
        // Looked at before the events are taken: when nothing ran then, every
        // removal made during the runs is in this turn's events and reported.
        const bool ranBefore = anyRunning();
        if (monitor) {
            // Every queued event at once: one enumeration sees them all.
            if (const std::vector<hid::HotplugEvent> events = monitor->TakeEvents(); !events.empty()) {
                engine->OnDeviceChanges(events);
                if (std::any_of(events.begin(), events.end(), [](const hid::HotplugEvent& ev) {
                        return ev.kind == hid::HotplugEvent::Kind::Arrival;
                    }))
                    lastArrival = env.clock->Now();
                reportBinding();
            }
        }
        for (bool someReady : port.TakeDone()) engine->OnBurnDone(someReady);
        const bool running = ranBefore || anyRunning();
        if (watch) {
            if (interrupted() && !running) break;
        } else if (!started) {
            if (interrupted()) break;
            if (env.clock->Now() - lastArrival >= env.settleTime) {
                bool any = false;
                {
                    std::lock_guard<SlotLock> lock(table.slotLock);
                    for (int i = 0; i < kSlotCount; ++i)
                        any = any || (table.slotBound[i] == 1 && table.slotRunState[i] == SlotReady);
                }
                if (!any) {
                    *env.err << "rv31k508-mp-tool: no mouse found\n";
                    exitCode = CliNoDevice;
                    break;
                }
                engine->StartAll();
                started = true;
            }
        } else if (!running) {
            break;
        }
        console.Pause();
        env.clock->SleepFor(platform::Ms(10));
    }
    if (line) {
        // The workers are waiting: every run has been recorded.
        const station::LinkCloseReport closed = line->Close();
        if (!closed.message.empty()) *env.err << env.frontEnd.name << ": line: " << closed.message << '\n';
    } else {
        store.StoreSerialNumber(engine->SerialNumberToStore());
    }
    engine.reset();  // the workers are waiting: every run has been recorded

    const int passed = recorder.passed, failed = recorder.failed;
    if (exitCode == CliAllPassed && (failed > 0 || (!watch && passed == 0))) exitCode = CliSomeFailed;
    console.Line("done: " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed",
                 "{\"event\":\"done\",\"passed\":" + std::to_string(passed) + ",\"failed\":" + std::to_string(failed) +
                     ",\"exit\":" + std::to_string(exitCode) + "}");
    return exitCode;
}

}  // namespace gang
