#!/usr/bin/env bash
# Checks the C++ sources against .clang-format and .clang-tidy. Needs a
# configured build folder for clang-tidy (compile_commands.json; default
# build/, from the default preset). Exits non-zero on any finding.
#   FIX=1   apply clang-format (clang-tidy findings are only listed)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

mapfile -t SOURCES < <(git ls-files '*.cpp' '*.h')

echo "== clang-format (${#SOURCES[@]} files)"
if [ "${FIX:-0}" = 1 ]; then
  clang-format -i "${SOURCES[@]}"
else
  clang-format --dry-run --Werror "${SOURCES[@]}"
fi

echo "== clang-tidy"
[ -f "$BUILD/compile_commands.json" ] || { echo "no $BUILD/compile_commands.json: configure first"; exit 1; }
# Our own translation units that this build compiles (not Qt's generated ones).
mapfile -t UNITS < <(grep -o '"file": "[^"]*"' "$BUILD/compile_commands.json" | sed 's/"file": "//; s/"$//' |
  sed "s#^\.\./#$ROOT/#" | grep -F -x -f <(git ls-files '*.cpp' | sed "s#^#$ROOT/#") | sort -u)
# A unit found clean is remembered outside the checkout, keyed by its own
# text, every header of the tree, the check settings and the tool's version;
# a later run checks only what changed.
CACHE=${LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hid-firmware-tools/clang-tidy}
mkdir -p "$CACHE"
common=$( { clang-tidy --version; git ls-files -z '*.h' '.clang-tidy' '*/.clang-tidy' | xargs -0 sha256sum; } |
  sha256sum | cut -c1-32)
key() { printf '%s %s\n' "$common" "$(sha256sum < "$1")" | sha256sum | cut -c1-32; }
TODO=()
for unit in "${UNITS[@]}"; do
  [ -f "$CACHE/$(key "$unit")" ] || TODO+=("$unit")
done
echo "   ${#UNITS[@]} units, ${#TODO[@]} to check (the rest unchanged since found clean)"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
# One log a unit, so a clean unit can be told from one with findings.
check_unit() {
  local out="$2/$(echo "$1" | sha256sum | cut -c1-16)"
  clang-tidy -p "$3" --quiet "$1" >"$out" 2>&1 || true
  if ! grep -E '(warning|error): ' "$out" | grep -v -q -E 'warnings generated|Error while processing'; then
    touch "$4/$5"
    rm -f "$out"
  fi
}
export -f check_unit
for unit in "${TODO[@]}"; do printf '%s\0%s\0' "$unit" "$(key "$unit")"; done |
  xargs -0 -n 2 -P "$JOBS" bash -c 'check_unit "$1" "'"$log"'" "'"$BUILD"'" "'"$CACHE"'" "$2"' _
if cat "$log"/* 2>/dev/null | grep -E '(warning|error): ' | grep -v -E 'warnings generated|Error while processing'; then
  echo "clang-tidy found the above"
  exit 1
fi
echo "Lint clean."
