#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (static, mingw-w64) from Debian's own qt6-base
# source package, once, and keeps the installed prefix in a cache outside the
# checkout, keyed by the source version, the configure options and the
# compiler version. Prints the prefix on its last line.
#   QT_MINGW_CACHE  cache folder (default /var/cache/hid-firmware-tools/qt-mingw)
#   JOBS            parallel jobs (default: number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
CACHE=${QT_MINGW_CACHE:-/var/cache/hid-firmware-tools/qt-mingw}
JOBS=${JOBS:-$(nproc)}

PKGS=(cmake ninja-build g++-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils)
source "$ROOT/scripts/lib/packages.sh"
ensure_packages "${PKGS[@]}" >&2

OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_pkg_config=OFF -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON
  -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_doubleconversion=OFF
  # Only what the windows and their tests use: every part left out is build
  # time saved on a new machine. (Table views stay: the WindowsVista style,
  # the look of the programs on Windows, needs them.)
  -DFEATURE_graphicsview=OFF -DFEATURE_graphicseffect=OFF -DFEATURE_mdiarea=OFF -DFEATURE_dockwidget=OFF
  -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF -DFEATURE_tablewidget=OFF
  -DFEATURE_columnview=OFF -DFEATURE_wizard=OFF -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF
  -DFEATURE_undoview=OFF -DFEATURE_undogroup=OFF -DFEATURE_undostack=OFF -DFEATURE_undocommand=OFF
  -DFEATURE_splashscreen=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_keysequenceedit=OFF
  -DFEATURE_fontcombobox=OFF -DFEATURE_commandlinkbutton=OFF -DFEATURE_toolbox=OFF
  -DFEATURE_syntaxhighlighter=OFF -DFEATURE_textbrowser=OFF -DFEATURE_datawidgetmapper=OFF
  -DFEATURE_style_stylesheet=OFF
  -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_pdf=OFF -DFEATURE_movie=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_systemtrayicon=OFF
  -DFEATURE_sessionmanager=OFF -DFEATURE_mimetype=OFF -DFEATURE_timezone=OFF
  -DFEATURE_islamiccivilcalendar=OFF -DFEATURE_jalalicalendar=OFF -DFEATURE_hijricalendar=OFF
  -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF
  # Latin and Chinese text needs no shaping: the font engine's own glyph
  # lookup does, and HarfBuzz is the slowest third-party part to compile.
  -DFEATURE_harfbuzz=OFF)
# Qt's release builds use -O2. The windows draw a few dozen widgets and need
# none of its speed, and the optimiser is most of Qt's build time, the
# longest step of a run on a new machine; our own code keeps its -O2.
OPTIMIZE=-O0
# Debian's source drops the wintab header the Windows plugin includes for
# tablet events; with direct2d off, directwrite3 must be off too or programs
# fail to link.

# The source package's version, as the configured source lists name it.
ensure_deb_src() {
  apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version:' && return 0
  # Same mirror and suite as the machine's own main archive, for sources.
  local list=/etc/apt/sources.list.d/hid-firmware-tools-src.sources uri suite
  uri=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{print $2}')
  suite=$(grep -h -m1 -E '^Suites:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{print $2}')
  if [ -z "$uri" ]; then
    read -r _ uri suite _ < <(grep -h -m1 -E '^deb ' /etc/apt/sources.list 2>/dev/null || true)
  fi
  [ -n "$uri" ] && [ -n "$suite" ] || { echo "no Debian source list found" >&2; exit 1; }
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$suite" > "$list"
  apt_turn apt-get -o DPkg::Lock::Timeout=300 update -qq >&2
}
ensure_deb_src
VERSION=$(apt-cache showsrc qt6-base | awk '/^Version:/ {print $2; exit}')
GCC=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
KEY=$(printf '%s\n' "$VERSION" "$GCC" "$OPTIMIZE" "${OPTIONS[@]}" "$(cat "$ROOT/cmake/mingw-w64-x86_64.cmake")" | sha256sum | cut -c1-16)
PREFIX="$CACHE/qt6-base-${VERSION//[:~]/_}-mingw$GCC-$KEY"
# One build of a prefix at a time: a second caller (CI's background build and
# the Windows stage, or two shells) waits for the first and then uses its
# result.
mkdir -p "$CACHE"
exec 8>"$PREFIX.lock"
if ! flock -n 8; then
  echo "Qt for Windows: waiting for the build already running for $PREFIX" >&2
  flock 8
fi
if [ -f "$PREFIX/.complete" ]; then
  echo "Qt for Windows: cached in $PREFIX" >&2
  echo "$PREFIX"
  exit 0
fi

START=$(date +%s)
WORK=$(mktemp -d /tmp/qt-mingw-build.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
echo "== Qt $VERSION for Windows: fetching the source package" >&2
(cd "$WORK" && apt-get source --download-only qt6-base >&2)
ORIG=$(ls "$WORK"/qt6-base_*.orig.tar.* | head -n 1)
mkdir -p "$WORK/src"
tar -xf "$ORIG" -C "$WORK/src" --strip-components=1
sed -i "s/set(QT_CFLAGS_OPTIMIZE \"-O2\")/set(QT_CFLAGS_OPTIMIZE \"$OPTIMIZE\")/" "$WORK/src/cmake/QtCompilerOptimization.cmake"
grep -q "QT_CFLAGS_OPTIMIZE \"$OPTIMIZE\"" "$WORK/src/cmake/QtCompilerOptimization.cmake" ||
  { echo "Qt's optimisation flag not found where expected" >&2; exit 1; }
echo "== configuring" >&2
rm -rf "$PREFIX"
mkdir -p "$CACHE"
cmake -S "$WORK/src" -B "$WORK/build" -G Ninja "${OPTIONS[@]}" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DMINGW_NO_EMULATOR=ON >"$WORK/configure.log" 2>&1 ||
  { tail -n 40 "$WORK/configure.log" >&2; exit 1; }
echo "== building" >&2
cmake --build "$WORK/build" -j "$JOBS" >"$WORK/build.log" 2>&1 || { tail -n 40 "$WORK/build.log" >&2; exit 1; }
cmake --install "$WORK/build" >/dev/null
touch "$PREFIX/.complete"
echo "Qt for Windows built in $(( $(date +%s) - START )) s; prefix $(du -sh "$PREFIX" | cut -f1) in $PREFIX" >&2
echo "$PREFIX"
