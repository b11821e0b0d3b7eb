#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each on its seeds in fuzz/corpus/<target>/
# for a bounded time. Exits non-zero when a target finds a crash, a leak, a
# time-out or undefined behaviour; the input that did it is kept in
# build-fuzz/artifacts/.
#
#   FUZZ_SECONDS   time per target (default 20)
#   FUZZ_TARGETS   targets to run (default: all that the build lists)
#   JOBS           parallel build jobs (default: number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$ROOT/build-fuzz
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}

source "$ROOT/scripts/lib/build.sh"
configure_build fuzz

TARGETS=${FUZZ_TARGETS:-$(cat "$BUILD/fuzz_targets.txt")}
ARTIFACTS=$BUILD/artifacts
mkdir -p "$ARTIFACTS"
# New inputs a run finds go to a scratch folder: the checked-in seeds stay as they are.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

failed=()
for target in $TARGETS; do
  seeds=$ROOT/fuzz/corpus/$target
  [ -d "$seeds" ] || { echo "no seed corpus $seeds"; failed+=("$target"); continue; }
  mkdir -p "$WORK/$target"
  echo "== $target: ${SECONDS_PER_TARGET}s on $(ls "$seeds" | wc -l) seeds"
  # -timeout: one input running longer than that is a hang (generous: a busy
  # shared machine can stall a process for tens of seconds).
  if ! "$BUILD/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$ARTIFACTS/$target-" "$WORK/$target" "$seeds" 2>"$WORK/$target.log"; then
    tail -n 60 "$WORK/$target.log"
    failed+=("$target")
  else
    # Executions, their rate, coverage (cov: edges, ft: features) and corpus size.
    grep -E '^#[0-9]+[[:space:]]+DONE' "$WORK/$target.log" || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$WORK/$target.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]} (inputs in $ARTIFACTS)"
  exit 1
fi
echo "Fuzzing found nothing."
