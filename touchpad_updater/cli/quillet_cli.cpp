/*
 * Runs one firmware update from the command line and turns its outcome into text and an exit
 * status. RunQuilletCli answers help and version requests, then loads the configuration, checks
 * for a firmware file, opens the log and the optional line link and looks for the touchpad,
 * returning early when a needed step fails. The update itself runs on a worker that reports
 * through ConsoleTarget, while the calling thread blocks in WaitResult. OutcomeKeeper sits between
 * the worker and the log, so the final line can say why a try failed.
 */
#include "touchpad_updater/cli/quillet_cli.h"

#include "platform/command_line.h"
#include "station/link/station_link.h"
#include "touchpad_updater/hidfind.h"
#include "touchpad_updater/isp_notify.h"
#include "touchpad_updater/update_log.h"
#include "touchpad_updater/quillet.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace quillet {

namespace {

// The window as the worker sees it: progress to stderr, the result to the
// waiting main thread.
class ConsoleTarget : public IspNotifyTarget {
public:
    ConsoleTarget(std::ostream& err, bool bar) : err_(err), bar_(bar) {}
    void PostIspNotify(unsigned wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wParam == ISP_PROGRESS) {
            const int value = static_cast<int>(lParam);
            // A repeated value prints nothing. last_ starts at -1, so a first 0 is still shown.
            if (value == last_) return;
            last_ = value;
            if (bar_) {
                // The bar is 40 characters wide: 45% gives 45 * 40 / 100 = 18 marks and 22 blanks.
                // The value must stay within 0 to 100, so that neither count is negative when cast
                // to size_t.
                const int filled = value * 40 / 100;
                err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
                     << std::string(static_cast<size_t>(40 - filled), ' ') << "] " << value << "%" << std::flush;
            } else {
                err_ << "progress " << value << "%\n";
            }
        } else if (wParam == ISP_RESULT) {
            // The bar is redrawn with \r and has no line end of its own, so one is added before
            // other text follows. If no progress came, there is no bar to end.
            if (bar_ && last_ >= 0) err_ << "\n";
            result_ = static_cast<int>(lParam);
            cv_.notify_all();
        }
    }
    // Whether the update passed, once the worker said.
    bool WaitResult() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition also holds when the result was posted before this wait began, so that
        // notice is not lost. -1 means no result yet; a posted result must therefore be 0 or more.
        cv_.wait(lock, [this] { return result_ >= 0; });
        return result_ != 0;
    }

private:
    std::ostream& err_;
    bool bar_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int last_ = -1;
    int result_ = -1;
};

// Logs the try and keeps its outcome for the result line.
class OutcomeKeeper : public UpdateRecorder {
public:
    explicit OutcomeKeeper(UpdateRecorder& log) : log_(log) {}
    void RecordUpdate(const UpdateRecord& record) override {
        // The log is written before the lock is taken, so the mutex covers only the copy of the
        // outcome. A later record replaces an earlier one.
        log_.RecordUpdate(record);
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_ = record.outcome;
    }
    records::Outcome Outcome() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcome_;
    }

private:
    UpdateRecorder& log_;
    std::mutex mutex_;
    records::Outcome outcome_;
};

}  // namespace

std::string UpdateResultLine(bool passed, const std::string& firmwareFile, const records::Outcome& outcome) {
    std::string line = (passed ? "passed " : "failed ") + firmwareFile;
    // The bracket needs both a failed run and an outcome that is not a pass, so a failed line
    // never carries the description of a passed outcome.
    if (!passed && !outcome.Passed()) line += " [" + records::DescribeOutcome(outcome) + "]";
    return line;
}

std::string QuilletCliUsage() {
    return "Usage: quillet-cli [update]\n"
           "       quillet-cli --help | --version\n"
           "\n"
           "Updates the touchpad named in Quillet's config.ini with the first .dump\n"
           "file of its folder, once, and records the try in Quillet's production log\n"
           "(config.ini, the .dump file and logs/ in one folder; --version names it).\n"
           "Progress goes to stderr (a bar on a terminal), the result to stdout:\n"
           "\"passed FILE\", or \"failed FILE [result-code at step: detail]\".\n"
           "\n"
           "  update     the one thing it does (the default)\n"
           "  --help     this text\n"
           "  --version  the version, the config file and the log folder\n"
           "\n"
           "On a production line (a [Line] section in config.ini, docs/LINE.md) the\n"
           "try is sent to the line server, and one the line refuses (an image that is\n"
           "not the job's, a log that cannot be written) fails before the update.\n"
           "\n"
           "Exit status: 0 passed, 1 failed, 2 no touchpad found,\n"
           "3 no firmware file, bad [Line] settings or bad command line.\n";
}

int RunQuilletCli(const std::vector<std::string>& args, Quillet& quillet, QuilletCliEnvironment& env) {
    // The first argument that decides wins: "update --version" prints the version, while "bogus
    // --help" ends as bad input. Nothing is loaded or opened before all arguments are read.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            *env.out << QuilletCliUsage();
            return QuilletCliPassed;
        }
        if (a == "--version") {
            *env.out << platform::VersionText("quillet-cli", quillet.Files());
            return QuilletCliPassed;
        }
        if (a != "update") {
            *env.err << "quillet-cli: unexpected argument " << a << "\n\n" << QuilletCliUsage();
            return QuilletCliBadInput;
        }
    }
    UpdaterContext& context = quillet.context;
    LoadConfig(quillet);
    if (context.dumpFilePath.empty()) {
        *env.err << "quillet-cli: no .dump firmware file in " << context.filesFolder << '\n';
        return QuilletCliBadInput;
    }
    UpdateLog log(quillet.Files(), quillet.debugLog, env.wallClock);
    // On a production line (config.ini's [Line]) the try is checked by the
    // line before the touchpad is touched, and sent to it.
    std::string lineError;
    station::LinkOptions lineOptions;
    lineOptions.programVersion = platform::ToolVersion();
    std::unique_ptr<station::StationLink> line =
        station::OpenStationLink(quillet.Files().ConfigFile(), std::move(lineOptions), lineError);
    // No link and no error means there is no production line; the run goes on and the later steps
    // check line before using it.
    if (!lineError.empty()) {
        *env.err << "quillet-cli: cannot work on the production line: " << lineError << '\n';
        return QuilletCliBadInput;
    }
    if (!FindDevice(quillet, *env.hid)) {
        *env.err << "quillet-cli: touchpad " << FormatDeviceId(context.vid, context.pid) << " not found\n";
        context.SetHandles(nullptr, nullptr);
        return QuilletCliNoDevice;
    }
    // Started only once the touchpad is found, so the early returns above have no running
    // heartbeat to close.
    if (line) {
        line->AttachJournal(log.Journal());
        line->StartHeartbeat([&context] { return context.busy ? 1 : 0; });
    }
    OutcomeKeeper recorder(log);
    ConsoleTarget target(*env.err, env.errIsTerminal);
    // The worker borrows these pointers to objects local to this function, so they are set before
    // it starts and cleared after it stops.
    quillet.worker.recorder = &recorder;
    quillet.worker.line = line.get();
    StartWorker(quillet, &target, env.clock);
    RequestUpdate(quillet);
    const bool passed = target.WaitResult();
    StopWorker(quillet);
    quillet.worker.recorder = nullptr;
    quillet.worker.line = nullptr;
    context.SetHandles(nullptr, nullptr);
    // Neither an unwritable log nor a message from closing the line changes the exit status, which
    // follows the worker's result alone.
    if (log.Unwritable()) *env.err << "quillet-cli: the production log cannot be written in " << log.Folder() << '\n';
    if (line) {
        const station::LinkCloseReport closed = line->Close();
        if (!closed.message.empty()) *env.err << "quillet-cli: line: " << closed.message << '\n';
    }
    *env.out << UpdateResultLine(passed, context.dumpFilePath, recorder.Outcome()) << '\n';
    return passed ? QuilletCliPassed : QuilletCliFailed;
}

}  // namespace quillet
