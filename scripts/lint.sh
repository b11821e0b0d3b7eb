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
log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\n' "${UNITS[@]}" | xargs -P "$JOBS" -n 4 clang-tidy -p "$BUILD" --quiet >"$log" 2>&1 || true
if grep -E '(warning|error): ' "$log" | grep -v -E 'warnings generated|Error while processing' ; then
  echo "clang-tidy found the above"
  exit 1
fi
echo "Lint clean."
