/*
 * Runs a child program, writes its output to a log with time stamps and hands each complete line
 * of its standard output to a callback. Start forks the child and starts a reader thread; Running
 * and Wait notice the end and go through Reap, which joins that thread, so once they report the
 * end all output has been handled. A positive pid_ means a child not yet reaped. Nothing here is
 * locked, so one thread at a time should call the methods. The callback runs on the reader thread
 * and must not call Running or Wait, which could make the thread join itself.
 */
#include "bench/line/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace linebench {

// Time zero is the first call in the process, not the program's start; all Process objects share
// it, so their logs can be lined up.
double Elapsed() {
    static const auto kStart = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}

namespace {

// Later entries replace earlier ones of the same name, so an extra HOME=/b wins over an inherited
// HOME=/a and the child sees the name once. Entries without "=" are dropped.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> all;
    const auto add = [&all](const std::string& entry) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry;
    };
    for (char** e = environ; *e; ++e) add(*e);
    for (const auto& e : extra) add(e);
    std::vector<std::string> merged;
    merged.reserve(all.size());
    for (auto& [name, entry] : all) merged.push_back(entry);
    return merged;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve. The
// closing null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Appends a line to the log with the time it came; one write, so lines of
// the reader and the child's standard error never mix within a line.
void LogLine(int fd, const std::string& line) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", Elapsed());
    const std::string text = stamp + line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {}  // a lost log line is no reason to stop
}

}  // namespace

Process::Process(std::string name, std::vector<std::string> argv, std::vector<std::string> env, std::string logFile,
                 LineFn onLine)
    : name_(std::move(name)),
      argv_(std::move(argv)),
      env_(std::move(env)),
      logFile_(std::move(logFile)),
      onLine_(std::move(onLine)) {}

// The join matters even when the child is gone: destroying a thread that is still joinable ends
// the whole program.
Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (reader_.joinable()) reader_.join();
}

void Process::Start() {
    if (pid_ > 0) throw std::runtime_error(name_ + ": already running");
    if (reader_.joinable()) reader_.join();
    // Built before the fork because the child may not allocate: another thread could have held the
    // allocator's lock at that moment.
    std::vector<std::string> args = argv_, env = MergedEnvironment(env_);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    // Append mode lets the reader and the child's standard error share the file without
    // overwriting each other, and a restart continues the same log. Close-on-exec keeps the
    // descriptors out of the programs; the copies dup2 makes do not inherit that flag.
    const int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int out[2];
    if (log < 0 || pipe2(out, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (log >= 0) close(log);
        throw std::runtime_error(name_ + ": " + logFile_ + " or a pipe: " + why);
    }
    LogLine(log, "== " + name_ + " starts: " + args.front());
    // Taken before the fork so the child can tell whether its parent died before prctl took
    // effect; no signal would come then. Linux ties that signal to the thread that forked, so
    // Start belongs on a thread that outlives the child.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const std::string why = std::strerror(errno);
        close(log);
        close(out[0]);
        close(out[1]);
        throw std::runtime_error(name_ + ": fork: " + why);
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        dup2(out[1], STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held the write end open, the reader would never see the end of the pipe and
    // joining it would hang.
    close(out[1]);
    pid_ = pid;
    exitStatus_ = -1;
    ++starts_;
    reader_ = std::thread([this, fd = out[0], log] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            // A read can end anywhere: "ab\ncd" hands on "ab" and keeps "cd" until its newline
            // comes.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                LogLine(log, line);
                if (onLine_) onLine_(line);
            }
        }
        // An unfinished last line is only logged; the callback never gets it.
        if (!pending.empty()) LogLine(log, pending + " [cut off]");
        close(fd);
        close(log);
    });
}

void Process::Reap(int status) {
    // A signal death becomes 128 plus its number, so SIGKILL gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    // The pipe ends with the child (nothing it started holds it open).
    if (reader_.joinable()) reader_.join();
}

bool Process::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG a result of 0 means the child still runs. Once it has ended, this call also
    // reaps it and waits for the reader to finish.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    Reap(status);
    return false;
}

void Process::Signal(int signal) {
    // An ended child keeps its pid until it is reaped, so the signal cannot reach a stranger that
    // was given the same number.
    if (pid_ > 0) kill(pid_, signal);
}

int Process::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The timeout is a limit on the child's life, not just on the wait: a child still
            // running then is killed and reaped.
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            Reap(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
}

}  // namespace linebench
