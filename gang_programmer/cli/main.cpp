// rv31k508-mp-tool on the system's HID devices and clock.
#include "gang_programmer/cli/process_environment.h"

int main(int argc, char** argv) {
    gang::CliEnvironment env = gang::ProcessCliEnvironment();
    env.hid = hid::CreateSystemBackend();
    return gang::RunProgrammerCli(std::vector<std::string>(argv + 1, argv + argc), env);
}
