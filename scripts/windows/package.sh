#!/usr/bin/env bash
# Packs the release zip of a Windows build: both programs, the demo and the
# twin, each in a folder of its own with its config.ini (the programs read it
# from beside themselves), stripped, plus the bench README.
#   package.sh BUILD_DIR OUT_DIR   ->  OUT_DIR/<name>-<version>-win64.zip
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
OUT=$2
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
STRIP=${STRIP:-x86_64-w64-mingw32-strip}
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
SAMPLES="$ROOT/packaging/windows"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
NAME=$(cache_value CMAKE_PROJECT_NAME | tr _ -)
VERSION=$(cache_value CMAKE_PROJECT_VERSION)
[ -n "$NAME" ] && [ -n "$VERSION" ] || { echo "no project name or version in $BUILD" >&2; exit 1; }
RELEASE="$NAME-$VERSION-win64"
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
DIR="$STAGE/$RELEASE"

# folder in the zip | executable in the build | files beside it
add() {
  local folder=$1 exe=$2; shift 2
  mkdir -p "$DIR/$folder"
  [ -f "$BUILD/$exe" ] || { echo "missing $BUILD/$exe" >&2; exit 1; }
  "$STRIP" -o "$DIR/$folder/$(basename "$exe")" "$BUILD/$exe"
  local f
  for f in "$@"; do cp "$f" "$DIR/$folder/"; done
}
add RV31K508_MP_Tool gang_programmer/console/RV31K508_MP_Tool.exe "$SAMPLES/RV31K508_MP_Tool/config.ini"
add Quillet touchpad_updater/gui/Quillet.exe "$SAMPLES/Quillet/config.ini"
add RV31K508_MP_Tool_Sim gang_programmer/demo/RV31K508_MP_Tool_Sim.exe
add QuilletSim touchpad_updater/demo/QuilletSim.exe "$BUILD/touchpad_updater/demo/config.ini" \
  "$BUILD/touchpad_updater/demo/demo.dump"
# Windows line ends, so Notepad on any version shows the texts right.
sed 's/\r*$/\r/' "$SAMPLES/README.txt" > "$DIR/README.txt"
find "$DIR" -name config.ini -exec sed -i 's/\r*$/\r/' {} +

# Starts with nothing to install: only DLLs that come with Windows may be
# imported (Qt, the C++ runtime and the thread library are linked in).
SYSTEM_DLLS=" advapi32 authz bcrypt comctl32 comdlg32 crypt32 d3d11 d3d9 dwmapi dwrite dxgi gdi32 hid imm32
  iphlpapi kernel32 mpr msvcrt netapi32 ntdll ole32 oleaut32 rpcrt4 secur32 setupapi shcore shell32 shlwapi
  user32 userenv uxtheme version winhttp winmm winspool ws2_32 wtsapi32 "
SYSTEM_DLLS=" $(echo $SYSTEM_DLLS) "  # one space between names, also at the line ends
bad=0
for exe in "$DIR"/*/*.exe; do
  dlls=$("$OBJDUMP" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$(basename "$exe") imports: $(echo $dlls)"
  for dll in $dlls; do
    base=${dll%.dll}
    base=${base%.drv}
    case "$base" in api-ms-win-*) continue ;; esac
    [[ "$SYSTEM_DLLS" == *" $base "* ]] || { echo "$(basename "$exe") needs $dll, which Windows does not have" >&2; bad=1; }
  done
done
[ "$bad" = 0 ]

ZIP="$OUT/$RELEASE.zip"
rm -f "$ZIP"
(cd "$STAGE" && cmake -E tar cf "$ZIP" --format=zip "$RELEASE")
echo "Release: $ZIP ($(du -h "$ZIP" | cut -f1))"
(cd "$STAGE" && find "$RELEASE" -type f -printf '  %p  %s bytes\n' | sort)
