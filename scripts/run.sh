#!/usr/bin/env bash
# Builds the demo, RV31K508_MP_Tool_Sim (the production window on simulated
# mice, with the "Virtual bench" window beside it), and starts it.
#   With a display ($DISPLAY set): on that display.
#   Without one: under Xvfb; it plugs a few virtual mice, presses Start All,
#   saves screenshots once the runs are done and says where.
# BUILD_DIR picks the build folder (default: build); SCREENSHOT the picture.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-build}"

"$ROOT/scripts/setup.sh"
source "$ROOT/scripts/lib/build.sh"
cmake --preset default -B "$ROOT/$BUILD_DIR" >/dev/null
cmake --build "$ROOT/$BUILD_DIR" --target RV31K508_MP_Tool_Sim
DEMO="$ROOT/$BUILD_DIR/gang_programmer/demo/RV31K508_MP_Tool_Sim"

if [ -n "${DISPLAY:-}" ]; then
  exec "$DEMO" "$@"
fi

SHOT="${SCREENSHOT:-$ROOT/artifacts/demo.png}"
mkdir -p "$(dirname "$SHOT")"
echo "No display: running the demo under Xvfb"
xvfb-run -a -s "-screen 0 1700x1000x24" "$DEMO" "$@" --screenshot "$SHOT"
echo "Screenshots: $SHOT (after the runs) and ${SHOT%.png}-running.png (during them)"
