#!/usr/bin/env bash
# Builds the Debian packages (default preset, CPack), checks them with
# lintian (errors fail, warnings are listed), installs them, starts the
# installed demo under Xvfb for a screenshot, runs the installed command-line
# front ends, and removes the packages again. Everything it makes goes to
# artifacts/package/: the .deb files, lintian.txt, contents.txt, demo*.png.
#   PACKAGE_INSTALL=root  install into a throw-away root (dpkg-deb -x) instead
#                         of on this machine; needs no root rights
#   SKIP_LINTIAN=1        leave out the lintian check
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/build.sh

OUT=$ROOT/artifacts/package
MODE=${PACKAGE_INSTALL:-system}
PACKAGES=(hid-firmware-tools hid-firmware-tools-demo)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

needed=(dpkg-dev xvfb xauth)
[ "${SKIP_LINTIAN:-0}" != 1 ] && needed+=(lintian)
ensure_packages "${needed[@]}"

configure_build default
rm -rf "$OUT" "$ROOT/build/packages"
mkdir -p "$OUT"
echo "== cpack"
(cd "$ROOT/build" && cpack -G DEB -B "$ROOT/build/packages")
debs=("$ROOT"/build/packages/*.deb)
cp "${debs[@]}" "$OUT/"
for deb in "${debs[@]}"; do
  { echo "== $(basename "$deb")"; dpkg-deb --info "$deb"; dpkg-deb --contents "$deb"; echo; } >>"$OUT/contents.txt"
done
ls -l "$OUT"/*.deb

if [ "${SKIP_LINTIAN:-0}" != 1 ]; then
  echo "== lintian"
  status=0
  lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$OUT/lintian.txt" 2>&1 || status=$?
  cat "$OUT/lintian.txt"
  if [ $status -ne 0 ]; then
    echo "lintian found errors (exit $status)"
    exit 1
  fi
  echo "lintian: no errors"
fi

# Where the installed commands are; removed again on any exit.
if [ "$MODE" = root ]; then
  PREFIX=$(mktemp -d)
  cleanup() { rm -rf "$PREFIX"; }
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$PREFIX"; done
  BIN=$PREFIX/usr/bin
else
  cleanup() {
    echo "== remove"
    apt_turn apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${PACKAGES[@]}" || true
  }
  echo "== install"
  apt_turn apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
    --no-install-recommends "${debs[@]}"
  BIN=/usr/bin
fi
trap cleanup EXIT

echo "== installed demo under Xvfb"
work=$(mktemp -d)
timeout 120 xvfb-run -a -s "-screen 0 1700x1000x24" \
  "$BIN/RV31K508_MP_Tool_Sim" "$work/bench" --screenshot "$OUT/demo.png"
rm -rf "$work"
[ -s "$OUT/demo.png" ] || { echo "the installed demo saved no screenshot"; exit 1; }

echo "== installed command-line front ends"
for cli in rv31k508-mp-tool quillet-cli rv31k508-mp-tool-sim; do
  [ -x "$BIN/$cli" ] || { echo "$cli is not in the packages"; exit 1; }
done
"$BIN/rv31k508-mp-tool" --version
"$BIN/quillet-cli" --help >/dev/null
# The windows answer without a display.
"$BIN/RV31K508_MP_Tool" --version
"$BIN/QuilletSim" --help >/dev/null
# A programming run of the installed front end on simulated mice: settings,
# serial numbers and the log go to the demo's own per-user folder of a
# throw-away home, never to the real program's.
work=$(mktemp -d)
printf '%s\n' ':10000000030A11181F262D343B424950575E656C78' ':10001000737A81888F969DA4ABB2B9C0C7CED5DC68' \
  ':00000001FF' > "$work/fw.hex"
rc=0
XDG_CONFIG_HOME=$work/config timeout 120 "$BIN/rv31k508-mp-tool-sim" --isp 2 --app 1 --json --hex "$work/fw.hex" \
  program > "$OUT/cli-run.jsonl" || rc=$?
cat "$OUT/cli-run.jsonl"
passed=$(grep -c '"result":"passed"' "$OUT/cli-run.jsonl" || true)
logs=$(cat "$work"/config/RV31K508_MP_Tool_Sim/logs/*.csv 2>/dev/null |
  grep -c '^[^,]*,RV31K508_MP_Tool_Sim,.*,0,Successful,' || true)
# (ls fails on the folders that must not exist; only what it lists counts.)
real=$( (ls -A "$work"/config/RV31K508_MP_Tool "$BIN"/logs 2>/dev/null || true) | wc -l)
rm -rf "$work"
[ "$rc" = 0 ] && [ "$passed" = 3 ] && [ "$logs" = 3 ] && [ "$real" = 0 ] ||
  { echo "the installed command line did not program three simulated mice (exit $rc, $passed passed, $logs logged, $real files of the real program)"; exit 1; }
echo "installed command line: 3 simulated mice programmed and logged"
echo "Packages, lintian output and screenshots in $OUT"
