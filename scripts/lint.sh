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
# A unit found clean is remembered outside the checkout, keyed by the text of
# every file of the tree it includes (from the build's dependency log), the
# check settings and the tool's version; a later run checks only units whose
# own text or headers changed.
CACHE=${LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hid-firmware-tools/clang-tidy}
mkdir -p "$CACHE"
common=$( { clang-tidy --version; git ls-files -z '.clang-tidy' '*/.clang-tidy' | xargs -0 sha256sum; } |
  sha256sum | cut -c1-32)
declare -A KEYS
# "unit key" lines: per unit, the hashes of its own and its tree's headers.
while read -r unit k; do KEYS[$unit]=$k; done < <(
  awk -v root="$ROOT" -v common="$common" '
    FNR == 1 { file++ }
    file == 1 { hash[$2] = $1; next }                    # sha256sum of the tree
    /^[^ ].*#deps/ { unit = ""; next }
    /^    / { dep = $1; sub(/^\.\.\//, "", dep)
              if (unit == "") { unit = dep; keys[unit] = common }
              if (dep in hash) keys[unit] = keys[unit] " " hash[dep] }
    END { for (u in keys) print root "/" u, keys[u] }' \
    <(git ls-files -z '*.cpp' '*.h' | xargs -0 sha256sum | sed 's/  / /') \
    <(ninja -C "$BUILD" -t deps 2>/dev/null) |
  while read -r unit rest; do printf '%s %s\n' "$unit" "$(printf '%s' "$rest" | sha256sum | cut -c1-32)"; done)
key() { printf '%s' "${KEYS[$1]:-unbuilt-$RANDOM$RANDOM}"; }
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
  xargs -0 -r -n 2 -P "$JOBS" bash -c 'check_unit "$1" "'"$log"'" "'"$BUILD"'" "'"$CACHE"'" "$2"' _
if cat "$log"/* 2>/dev/null | grep -E '(warning|error): ' | grep -v -E 'warnings generated|Error while processing'; then
  echo "clang-tidy found the above"
  exit 1
fi
echo "Lint clean."
