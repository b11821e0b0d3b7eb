#!/usr/bin/env bash
# Compiles every unit of the Windows build that needs no Qt (the mingw-wine
# preset's), without linking, into the compiler cache: the build with the
# windows then finds them there. CI runs it at the lowest priority while Qt
# for Windows builds, on the CPU time Qt leaves idle, and stops it once Qt
# is there. Worth nothing without ccache.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
source "$ROOT/scripts/lib/packages.sh"
ensure_packages cmake ninja-build ccache g++-mingw-w64-x86-64 googletest
source "$ROOT/scripts/lib/build.sh"
[ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] || { echo "no compiler cache: nothing to warm"; exit 0; }
cmake --preset mingw-wine >/dev/null
BUILD=$ROOT/build-win
mapfile -t OBJECTS < <(ninja -C "$BUILD" -t targets all | sed -n 's/^\([^:]*\.obj\): .*/\1/p')
echo "== warming the compiler cache: ${#OBJECTS[@]} Windows units"
# ninja stops its compilers when it is told to stop.
ninja -C "$BUILD" -j "$JOBS" "${OBJECTS[@]}" &
trap 'kill -TERM $! 2>/dev/null; wait' TERM INT
wait $!
