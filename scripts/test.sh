#!/usr/bin/env bash
# Sets everything up and runs every test: installs missing Debian packages,
# configures, builds and runs ctest; then the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the engine tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

build_and_test() {
  local dir=$1; shift
  echo "== build $dir"
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS"
  echo "== test $dir"
  ctest --test-dir "$ROOT/$dir" --output-on-failure -j "$JOBS" --timeout 300 ${CTEST_ARGS:-}
}

build_and_test build

# Pictures of the real windows in every state, for people to look at.
echo "== screenshots"
mkdir -p "$ROOT/artifacts"
"$ROOT/build/tests/gang_programmer/console/gang_console_screenshots" "$ROOT/artifacts"
"$ROOT/build/tests/touchpad_updater/quillet_screenshots" "$ROOT/artifacts"
echo "Screenshots in $ROOT/artifacts"
if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build_and_test build-asan -DSANITIZE=address,undefined
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 CTEST_ARGS="-L engine" \
    build_and_test build-tsan -DSANITIZE=thread -DBUILD_GUI=OFF
fi
echo "All tests passed."
