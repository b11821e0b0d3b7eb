#!/usr/bin/env bash
# The Windows programs with their windows: gets Qt for Windows from
# build_qt.sh (which builds it once into its cache), cross-builds everything
# against it (both programs, the demo, the twin, the window tests and the
# screenshot tools), runs the window tests under Wine on the offscreen
# platform, takes screenshots under Wine with the `windows` platform on Xvfb
# and packs the release zip. Pictures and zip go to artifacts/windows/.
# Exits non-zero on any failure.
#
#   BUILD_DIR  build folder (default build-win-gui)
#   JOBS       parallel jobs (default: number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-build-win-gui}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
OUT="$ROOT/artifacts/windows"
JOBS=${JOBS:-$(nproc)}

PKGS=(cmake ninja-build g++-mingw-w64-x86-64 wine wine64 googletest xvfb xauth
  fonts-liberation fonts-noto-cjk fontconfig locales)
source "$ROOT/scripts/lib/packages.sh"
ensure_packages "${PKGS[@]}"

seconds() { date +%s; }

echo "== Qt for Windows"
T0=$(seconds)
QT_MINGW_PREFIX=$(bash "$ROOT/scripts/windows/build_qt.sh" | tail -n 1)
[ -f "$QT_MINGW_PREFIX/.complete" ] || { echo "no Qt for Windows in '$QT_MINGW_PREFIX'" >&2; exit 1; }
export QT_MINGW_PREFIX
QT_SECONDS=$(( $(seconds) - T0 ))
echo "Qt for Windows: $QT_MINGW_PREFIX ($(du -sh "$QT_MINGW_PREFIX" | cut -f1), ${QT_SECONDS} s)"

# The prefix the toolchain's emulator uses, quiet, with Tahoma standing in
# as Liberation Sans (Wine has no Tahoma; the windows ask for it).
mkdir -p "$BUILD"
export WINEDEBUG=-all
export WINEPREFIX="$BUILD/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Created here with its output going nowhere: started by the build's first
# Wine program (the twin's demo firmware), its services would hold the
# output pipe open and the build would wait.
echo "== wine prefix $WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d 'Liberation Sans' /f >/dev/null 2>&1

echo "== build $BUILD (x86_64-w64-mingw32, Qt $QT_MINGW_PREFIX)"
source "$ROOT/scripts/lib/build.sh"
T0=$(seconds)
cmake --preset mingw-wine-gui -B "$BUILD" -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$BUILD"
BUILD_SECONDS=$(( $(seconds) - T0 ))

echo "== window tests under Wine (offscreen)"
T0=$(seconds)
ctest --test-dir "$BUILD" -L gui --output-on-failure -j "$JOBS" --timeout 300 ${CTEST_ARGS:-}
TEST_SECONDS=$(( $(seconds) - T0 ))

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

echo "Qt ${QT_SECONDS} s, cross build ${BUILD_SECONDS} s, window tests ${TEST_SECONDS} s," \
  "screenshots ${SHOT_SECONDS} s"
echo "Windows programs built and their window tests passed under Wine; artifacts in $OUT"
