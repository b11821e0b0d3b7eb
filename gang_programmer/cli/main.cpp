// rv31k508-mp-tool on the system's HID devices and clock.
#include "gang_programmer/cli/cli.h"

#include <csignal>
#include <iostream>

namespace {
std::atomic<bool> interrupted{false};
extern "C" void OnSignal(int) { interrupted = true; }
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    gang::CliEnvironment env;
    env.hid = hid::CreateSystemBackend();
    env.clock = platform::RealClock();
    env.out = &std::cout;
    env.err = &std::cerr;
    env.interrupted = &interrupted;
    return gang::RunProgrammerCli(std::vector<std::string>(argv + 1, argv + argc), env);
}
