#!/usr/bin/env bash
# Run by cross_test.sh inside xvfb-run: pictures of both programs, the
# settings dialog, the about box and the demo under Wine with the `windows`
# platform, the gang programmer's in each of its three languages (Wine takes
# the system language from the locale variables, LOCPATH finds the locales).
#   wine_screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
BUILD=$1
OUT=$2
export WINEQT_QPA_PLATFORM=windows
# Windows' default style (WindowsVista) draws progress bars as black blocks
# under Wine; the classic Windows style draws them as Windows would.
export WINEQT_STYLE_OVERRIDE=${WINDOWS_SCREENSHOT_STYLE:-windows}
# Wine's GDI draws with the host's FreeType, whose default interpreter (v40)
# hints monochrome glyphs fully but grey ones only vertically, and Wine gives
# the grey ones' metrics. Liberation Sans, the Tahoma stand-in, is drawn
# monochrome from 9 to 17 px, and Qt cuts each glyph to those metrics: at 8
# points (11 px) "ISP" lost its I and "w" its right edge. The v35 interpreter
# hints both alike, as Windows does. Only here: the offscreen test runs' own
# FreeType reads the variable too.
export FREETYPE_PROPERTIES=truetype:interpreter-version=35
# A program that hangs (a message box nobody answers) fails the run.
run() { timeout 180 wine "$@" </dev/null; }

declare -A LOCALE=([en]=en_US.UTF-8 [zh-CN]=zh_CN.UTF-8 [zh-TW]=zh_TW.UTF-8)
for lang in en zh-CN zh-TW; do
  # Drive Z: is the root for Wine.
  LC_ALL=${LOCALE[$lang]} run "$BUILD/tools/gang_screenshots/gang_console_screenshots.exe" "Z:$OUT" "$lang"
  rm -rf "$BUILD/demo-$lang"
  LC_ALL=${LOCALE[$lang]} run "$BUILD/gang_programmer/demo/RV31K508_MP_Tool_Sim.exe" "Z:$BUILD/demo-$lang" \
    --screenshot "Z:$OUT/demo-$lang.png"
done
LC_ALL=en_US.UTF-8 run "$BUILD/tools/quillet_screenshots/quillet_screenshots.exe" "Z:$OUT"

missing=0
for lang in en zh-CN zh-TW; do
  for name in main-idle main-running main-results settings-firmware settings-device demo demo-running; do
    case $name in demo*) file="$OUT/demo-$lang${name#demo}.png" ;; *) file="$OUT/$name-$lang.png" ;; esac
    [ -s "$file" ] || { echo "missing screenshot: $file" >&2; missing=1; }
  done
done
for name in about quillet_idle quillet_running quillet_pass quillet_fail; do
  [ -s "$OUT/$name.png" ] || { echo "missing screenshot: $OUT/$name.png" >&2; missing=1; }
done
[ "$missing" = 0 ]
echo "Screenshots in $OUT"
