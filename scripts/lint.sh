#!/usr/bin/env bash
# Checks the C++ sources against .clang-format and .clang-tidy. Needs a
# configured build folder for clang-tidy (compile_commands.json; default
# build/, from the default preset). Exits non-zero on any finding.
#   FIX=1        apply clang-format (clang-tidy findings are only listed)
#   LINT_ALL=1   check every unit with clang-tidy; then, when all are clean,
#                write HEAD's commit to .lint-baseline (commit that file)
#   BUILD_DIR    the build whose units are checked; a mingw-w64 build (the
#                Windows scripts pass theirs) checks only the units the Linux
#                build in build/ does not compile, for the Windows target,
#                and leaves clang-format to the Linux run
#
# clang-format reads every file. clang-tidy costs about 20 CPU-minutes over
# the whole tree, so by default it checks only the units that may differ
# from the last whole clean run, the commit in .lint-baseline: those whose
# own text or any header of the tree they include changed since then (every
# unit when a .clang-tidy file changed). A cold run therefore costs what the
# change since that run costs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

mapfile -t SOURCES < <(git ls-files '*.cpp' '*.h')

WINDOWS=0
grep -q -m1 'mingw32' "$BUILD/compile_commands.json" 2>/dev/null && WINDOWS=1

echo "== clang-format (${#SOURCES[@]} files)"
if [ $WINDOWS = 1 ]; then
  echo "   (done by the Linux run)"
elif [ "${FIX:-0}" = 1 ]; then
  clang-format -i "${SOURCES[@]}"
else
  clang-format --dry-run --Werror "${SOURCES[@]}"
fi

echo "== clang-tidy"
[ -f "$BUILD/compile_commands.json" ] || { echo "no $BUILD/compile_commands.json: configure first"; exit 1; }
# Our own translation units that this build compiles (not Qt's generated ones).
units_of() {
  grep -o '"file": "[^"]*"' "$1/compile_commands.json" | sed 's/"file": "//; s/"$//' |
    sed "s#^\.\./#$ROOT/#" | grep -F -x -f <(git ls-files '*.cpp' | sed "s#^#$ROOT/#") | sort -u
}
mapfile -t UNITS < <(units_of "$BUILD")
TIDY_ARGS=""
if [ $WINDOWS = 1 ]; then
  # The Windows-only units, parsed for the Windows target with the cross
  # compiler's C++ library (clang finds only the C headers by itself).
  if [ -f "$ROOT/build/compile_commands.json" ]; then
    mapfile -t UNITS < <(comm -23 <(printf '%s\n' "${UNITS[@]}") <(units_of "$ROOT/build"))
  fi
  CXX=$(grep -m1 -o '"command": "[^ ]*' "$BUILD/compile_commands.json" | sed 's/"command": "//')
  TIDY_ARGS="--extra-arg-before=--target=x86_64-w64-mingw32"
  for dir in $(echo | "$CXX" -xc++ -E -v - 2>&1 | sed -n '/#include <...> search starts/,/End of search/p' |
    grep '^ /.*/c++'); do
    TIDY_ARGS="$TIDY_ARGS --extra-arg=-isystem$dir"
  done
fi
# The test programs' GCC-only warning options mean nothing to clang.
TIDY_ARGS="$TIDY_ARGS --extra-arg=-Wno-unknown-warning-option"
export TIDY_ARGS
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

# The units that may differ from the last whole clean run.
BASELINE=$(cat "$ROOT/.lint-baseline" 2>/dev/null || true)
declare -A SCOPE=()
scope_all=1
# (The few Windows-only units are always in scope.)
if [ "${LINT_ALL:-0}" != 1 ] && [ $WINDOWS = 0 ] && [ -n "$BASELINE" ] && git cat-file -e "$BASELINE^{commit}" 2>/dev/null; then
  mapfile -t CHANGED < <( { git diff --name-only "$BASELINE"; git ls-files --others --exclude-standard; } | sort -u)
  if ! printf '%s\n' "${CHANGED[@]}" | grep -q -E '(^|/)\.clang-tidy$'; then
    scope_all=0
    # Units whose own file or any file they include is among the changed.
    while read -r unit; do SCOPE[$ROOT/$unit]=1; done < <(ninja -C "$BUILD" -t deps 2>/dev/null | awk '
      FNR == NR { changed[$0] = 1; next }
      /^[^ ].*#deps/ { unit = ""; next }
      /^    / { dep = $1; sub(/^\.\.\//, "", dep)
              if (unit == "") unit = dep
              if (dep in changed) hit[unit] = 1 }
      END { for (u in hit) print u }' <(printf '%s\n' "${CHANGED[@]}") -)
  fi
fi
TODO=()
for unit in "${UNITS[@]}"; do
  [ $scope_all = 1 ] || [ -n "${SCOPE[$unit]:-}" ] || continue
  [ -f "$CACHE/$(key "$unit")" ] || TODO+=("$unit")
done
if [ $scope_all = 1 ]; then
  echo "   ${#UNITS[@]} units, ${#TODO[@]} to check (the rest unchanged since found clean)"
else
  echo "   ${#UNITS[@]} units, ${#SCOPE[@]} changed since the clean run at ${BASELINE:0:12}," \
    "${#TODO[@]} of them to check (the rest unchanged since found clean)"
fi
log=$(mktemp -d)
plain_db=$(mktemp -d)
trap 'rm -rf "$log" "$plain_db"' EXIT
# clang-tidy cannot read GCC's precompiled headers (it finds the .gch beside
# the header that -include names), so it reads the units without them: each
# includes what it uses.
DB=$BUILD
if grep -q -m1 'cmake_pch' "$BUILD/compile_commands.json"; then
  DB=$plain_db
  sed -E 's# -Winvalid-pch##g; s# -include [^ ]*/cmake_pch\.hxx##g' "$BUILD/compile_commands.json" >"$DB/compile_commands.json"
fi
# One log a unit, so a clean unit can be told from one with findings.
check_unit() {
  local out="$2/$(echo "$1" | sha256sum | cut -c1-16)"
  # shellcheck disable=SC2086 # TIDY_ARGS: words without spaces
  clang-tidy -p "$3" --quiet $TIDY_ARGS "$1" >"$out" 2>&1 || true
  if ! grep -E '(warning|error): ' "$out" | grep -v -q -E 'warnings generated|Error while processing'; then
    touch "$4/$5"
    rm -f "$out"
  fi
}
export -f check_unit
for unit in "${TODO[@]}"; do printf '%s\0%s\0' "$unit" "$(key "$unit")"; done |
  xargs -0 -r -n 2 -P "$JOBS" bash -c 'check_unit "$1" "'"$log"'" "'"$DB"'" "'"$CACHE"'" "$2"' _
if cat "$log"/* 2>/dev/null | grep -E '(warning|error): ' | grep -v -E 'warnings generated|Error while processing'; then
  echo "clang-tidy found the above"
  exit 1
fi
echo "Lint clean."
if [ "${LINT_ALL:-0}" = 1 ]; then
  git rev-parse HEAD >"$ROOT/.lint-baseline"
  echo "Every unit is clean at $(git rev-parse --short HEAD): .lint-baseline updated"
fi
