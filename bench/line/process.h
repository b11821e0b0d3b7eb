// A small process supervisor for the line's benchmark and chaos run: a
// child program with extra environment, its standard output read line by
// line on a thread of its own (each line handed to a callback and copied to
// a log file with the time it came), its standard error straight into that
// log file. The child gets SIGKILL when the thread that started it ends, so
// none outlives the harness: start, signal and wait from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace linebench {

class Process {
public:
    using LineFn = std::function<void(const std::string& line)>;

    // argv[0] is the program's path; env entries NAME=VALUE are added to (or
    // replace those of) the harness's own environment.
    Process(std::string name, std::vector<std::string> argv, std::vector<std::string> env, std::string logFile,
            LineFn onLine = {});
    // Kills a child that still runs.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Throws std::runtime_error when it cannot be started; again after it ended.
    void Start();
    bool Running();  // reaps it when it has ended
    void Signal(int signal);
    // Waits for the end; after `timeout`, SIGKILL. Returns the exit status,
    // 128 + the signal's number when a signal ended it.
    int Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then Wait.
    int Stop(std::chrono::milliseconds grace) {
        Signal(SIGTERM);
        return Wait(grace);
    }

    const std::string& Name() const { return name_; }
    int Starts() const { return starts_; }
    pid_t Pid() const { return pid_; }

private:
    void Reap(int status);

    std::string name_;
    std::vector<std::string> argv_, env_;
    std::string logFile_;
    LineFn onLine_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    int starts_ = 0;
    std::thread reader_;
};

// Seconds since the harness started (the first call), for logs and figures.
double Elapsed();

}  // namespace linebench
