#!/usr/bin/env bash
# Cross-builds the non-GUI code and its tests for 64-bit Windows with
# mingw-w64 and runs the tests under Wine, then (gui_test.sh) the programs
# with their windows against Qt for Windows: window tests under Wine,
# screenshots and the release zip in artifacts/windows/. Installs the
# packages it needs when missing. Exits non-zero on any failure.
#
#   BUILD_DIR       build folder of the non-GUI part (default build-win)
#   JOBS            parallel jobs (default: number of CPUs)
#   SKIP_WINDOWS_GUI=1  only the non-GUI part
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-build-win}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JOBS=${JOBS:-$(nproc)}

PKGS=(cmake ninja-build g++-mingw-w64-x86-64 wine wine64 googletest)
source "$ROOT/scripts/lib/packages.sh"
ensure_packages "${PKGS[@]}"

# Quiet Wine with a prefix of its own. The toolchain file gives the tests the
# same settings, so a plain ctest in the build folder works too.
mkdir -p "$BUILD"
export WINEDEBUG=-all
export WINEPREFIX="$BUILD/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko prompts
# A persistent wineserver: otherwise every test start and end waits for one.
wineserver -p 2>/dev/null || true  # fails when one already runs
trap 'wineserver -k 2>/dev/null || true' EXIT
# Create the prefix, or start its background services, with their output
# going nowhere: started by the first test program instead, they would hold
# its output pipe open and ctest would wait for its time-out.
echo "== wine prefix $WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1

echo "== build $BUILD (x86_64-w64-mingw32)"
source "$ROOT/scripts/lib/build.sh"
cmake --preset mingw-wine -B "$BUILD" -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$BUILD"

echo "== test $BUILD under Wine"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300 ${CTEST_ARGS:-}
echo "Windows tests passed under Wine."

if [ "${SKIP_WINDOWS_GUI:-0}" != 1 ]; then
  BUILD_DIR= CTEST_ARGS= bash "$ROOT/scripts/windows/gui_test.sh"
fi
