#!/usr/bin/env bash
# Cross-builds the code and its tests for 64-bit Windows with mingw-w64 and
# runs every test under Wine. With Qt for Windows (build_qt.sh builds it once
# into its cache) that one build also has the programs with their windows:
# the window tests run under Wine on the offscreen platform, screenshots are
# taken under Wine with the `windows` platform on Xvfb, and the release zip
# is packed; pictures and zip go to artifacts/windows/. Installs the packages
# it needs when missing. Exits non-zero on any failure.
#
#   SKIP_WINDOWS_GUI=1  without Qt for Windows: the non-GUI code and tests only
#   LINT=0              without clang-tidy on the Windows-only sources
#   JOBS                parallel jobs (default: number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
OUT="$ROOT/artifacts/windows"
JOBS=${JOBS:-$(nproc)}
GUI=1
[ "${SKIP_WINDOWS_GUI:-0}" = 1 ] && GUI=0

PKGS=(cmake ninja-build g++-mingw-w64-x86-64 wine wine64 googletest xvfb xauth
  fonts-liberation fonts-noto-cjk fontconfig locales)
source "$ROOT/scripts/lib/packages.sh"
ensure_packages "${PKGS[@]}"
source "$ROOT/scripts/lib/build.sh"
source "$ROOT/scripts/lib/wine.sh"
seconds() { date +%s; }

if [ $GUI = 1 ]; then
  echo "== Qt for Windows"
  T0=$(seconds)
  QT_MINGW_PREFIX=$(bash "$ROOT/scripts/windows/build_qt.sh" | tail -n 1)
  [ -f "$QT_MINGW_PREFIX/.complete" ] || { echo "no Qt for Windows in '$QT_MINGW_PREFIX'" >&2; exit 1; }
  export QT_MINGW_PREFIX
  echo "Qt for Windows: $QT_MINGW_PREFIX ($(du -sh "$QT_MINGW_PREFIX" | cut -f1), $(( $(seconds) - T0 )) s)"
  PRESET=mingw-wine-gui
else
  PRESET=mingw-wine
fi
BUILD=$ROOT/$(sed -n "/\"name\": \"$PRESET\"/,/binaryDir/ s#.*\"binaryDir\": \"\${sourceDir}/\([^\"]*\)\".*#\1#p" \
  "$ROOT/CMakePresets.json" | head -n 1)
wine_setup "$BUILD"

T0=$(seconds)
configure_build "$PRESET"
BUILD_SECONDS=$(( $(seconds) - T0 ))
# clang-tidy on the units only Windows compiles (LINT=0 leaves it out).
if [ "${LINT:-1}" = 1 ]; then BUILD_DIR=$BUILD bash "$ROOT/scripts/lint.sh"; fi

# The HTTP client's tests talk to real line servers on this side of Wine:
# line_stand (tests/line, a Linux build) starts them with their PostgreSQL,
# prints where they are (LINE_STAND_*=...; the CA files as Windows paths
# here) and stops when told or when its input closes with this script.
echo "== line servers for the Windows tests"
bash "$ROOT/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default --target line_stand
coproc STAND { exec "$ROOT/build/tests/line/line_stand"; }
exec {STAND_OUT}<&"${STAND[0]}"
STAND_READY=0
while IFS= read -r line <&"$STAND_OUT"; do
  [ "$line" = ready ] && { STAND_READY=1; break; }
  name=${line%%=*} value=${line#*=}
  case $name in *_FILE) value=$(winepath -w "$value") ;; esac
  export "$name=$value"
done
[ $STAND_READY = 1 ] || { echo "line_stand did not start" >&2; exit 1; }

echo "== test $PRESET under Wine"
T0=$(seconds)
if ! ctest --preset "$PRESET" -j "$JOBS" ${CTEST_ARGS:-}; then
  # A test whose program lost its wineserver ("wine client error", seen once
  # on a new prefix) never ran; such tests run once more. Any other failure
  # stands.
  LOG=$BUILD/Testing/Temporary/LastTest.log
  others=$(awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /wine client error/ { lost[name] = 1 }
    /^Test Failed\./ && !(name in lost) { print name }' "$LOG")
  if [ -n "$others" ] || ! grep -q 'wine client error' "$LOG"; then
    # What the failed tests printed (the run above shows only their names).
    awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; text = "" } { text = text $0 "\n" }
      /^Test Failed\./ { printf "== output of %s\n%s", name, text }' "$LOG"
    exit 1
  fi
  echo "== again: the tests whose program lost its wineserver"
  ctest --preset "$PRESET" --rerun-failed --output-on-failure
fi
TEST_SECONDS=$(( $(seconds) - T0 ))
kill -TERM "$STAND_PID"
STAND_STATUS=0
wait "$STAND_PID" || STAND_STATUS=$?
[ $STAND_STATUS = 0 ] || { echo "line_stand did not stop cleanly (status $STAND_STATUS)" >&2; exit 1; }
echo "Windows tests passed under Wine (build ${BUILD_SECONDS} s, tests ${TEST_SECONDS} s)."
[ $GUI = 1 ] || exit 0

echo "== screenshots under Wine (windows platform, Xvfb)"
T0=$(seconds)
rm -rf "$OUT"
mkdir -p "$OUT"
# The gang programmer's window starts in the system's language, which Wine
# takes from the locale variables; the host needs those locales to exist.
LOCALES="$BUILD/locales"
mkdir -p "$LOCALES"
for loc in en_US zh_CN zh_TW; do
  # localedef exits 1 on mere warnings; the compiled locale is what counts.
  [ -f "$LOCALES/$loc.UTF-8/LC_CTYPE" ] || localedef -i "$loc" -f UTF-8 "$LOCALES/$loc.UTF-8" 2>/dev/null ||
    [ -f "$LOCALES/$loc.UTF-8/LC_CTYPE" ]
done
wineserver -k 2>/dev/null || true   # the next server starts on the Xvfb display
xvfb-run -a -s "-screen 0 1700x1000x24" \
  env LOCPATH="$LOCALES" bash "$ROOT/scripts/windows/wine_screenshots.sh" "$BUILD" "$OUT"
SHOT_SECONDS=$(( $(seconds) - T0 ))

echo "== release zip"
bash "$ROOT/scripts/windows/package.sh" "$BUILD" "$OUT"
echo "Screenshots ${SHOT_SECONDS} s; artifacts in $OUT"
