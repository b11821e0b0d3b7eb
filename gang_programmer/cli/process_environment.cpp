#include "gang_programmer/cli/process_environment.h"

#include <csignal>
#include <iostream>

namespace gang {

namespace {
std::atomic<bool> interrupted{false};
extern "C" void OnSignal(int) { interrupted = true; }
}  // namespace

CliEnvironment ProcessCliEnvironment() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    CliEnvironment env;
    env.clock = platform::RealClock();
    env.out = &std::cout;
    env.err = &std::cerr;
    env.interrupted = &interrupted;
    return env;
}

}  // namespace gang
