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
  lintian --fail-on error --no-tag-display-limit "${debs[@]}" >"$OUT/lintian.txt" 2>&1 || status=$?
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
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${PACKAGES[@]}" || true
  }
  echo "== install"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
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
for cli in rv31k508-mp-tool quillet-cli; do
  if [ -x "$BIN/$cli" ]; then
    "$BIN/$cli" --version
    "$BIN/$cli" --help
  else
    echo "$cli is not in the package"
  fi
done
echo "Packages, lintian output and screenshots in $OUT"
