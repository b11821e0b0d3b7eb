// What both command-line programs' main() sets up alike: the real clock, the
// standard streams, and SIGINT/SIGTERM letting the running runs finish.
#pragma once

#include "gang_programmer/cli/cli.h"

namespace gang {

// Installs the signal handlers; the caller adds the HID backend.
CliEnvironment ProcessCliEnvironment();

}  // namespace gang
