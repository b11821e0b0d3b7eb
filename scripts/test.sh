#!/usr/bin/env bash
# Sets everything up and runs every test: installs missing Debian packages,
# builds with warnings as errors and runs ctest (default preset), takes the windows' screenshots, then
# runs the tests again under AddressSanitizer + UndefinedBehaviorSanitizer
# and the threaded ones under ThreadSanitizer. Exits non-zero on any failure.
#   SKIP_SANITIZERS=1  only the default build, lint and screenshots
#   LINT=0             without the format and clang-tidy checks
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh
source scripts/lib/build.sh

configure_build default
echo "== test default"
timed "test default" ctest --preset default -j "$JOBS"

# Format and clang-tidy (scripts/lint.sh; LINT=0 leaves them out).
if [ "${LINT:-1}" = 1 ]; then timed lint bash scripts/lint.sh; fi

# Pictures of the real windows in every state, for people to look at.
echo "== screenshots"
mkdir -p "$ROOT/artifacts"
QT_QPA_PLATFORM=offscreen "$ROOT/build/tools/gang_screenshots/gang_console_screenshots" "$ROOT/artifacts"
QT_QPA_PLATFORM=offscreen "$ROOT/build/tools/quillet_screenshots/quillet_screenshots" "$ROOT/artifacts"
echo "Screenshots in $ROOT/artifacts"

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  configure_build asan-ubsan
  echo "== test asan-ubsan"
  timed "test asan-ubsan" ctest --preset asan-ubsan -j "$JOBS"
  configure_build tsan
  echo "== test tsan"
  timed "test tsan" ctest --preset tsan -j "$JOBS"
fi
echo "All tests passed."
