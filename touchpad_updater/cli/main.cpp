// quillet-cli on the system's HID devices and clock.
#include "touchpad_updater/cli/quillet_cli.h"

#include <cstdio>
#include <iostream>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    quillet::QuilletCliEnvironment env;
    env.hid = hid::CreateSystemBackend();
    env.clock = quillet::RealPauseClock();
    env.out = &std::cout;
    env.err = &std::cerr;
    // Asks about stderr, not stdout, because progress goes there: sent to a file, it becomes plain
    // lines instead of a redrawn bar.
    env.errIsTerminal = isatty(fileno(stderr)) != 0;
    quillet::Quillet updater(platform::Edition::Production);
    // Without the program's name, no arguments gives an empty list, which runs the update.
    return quillet::RunQuilletCli(std::vector<std::string>(argv + 1, argv + argc), updater, env);
}
