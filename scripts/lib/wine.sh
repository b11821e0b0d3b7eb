# Sourced by the Windows scripts. wine_setup BUILD_DIR: a quiet Wine prefix
# of the build's own (the toolchain file's emulator uses the same one), a
# persistent wineserver that is stopped when the calling script exits, and
# Tahoma standing in as Liberation Sans (Wine has no Tahoma; the windows ask
# for it).
wine_setup() {
  mkdir -p "$1"
  export WINEDEBUG=-all
  export WINEPREFIX="$1/wineprefix"
  export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko prompts
  # Otherwise every test start and end waits for a server of its own.
  wineserver -p 2>/dev/null || true  # fails when one already runs
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Created here with its output going nowhere: started by the first test
  # program instead, its services would hold that program's output pipe open
  # and ctest (or the build) would wait for its time-out.
  echo "== wine prefix $WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d 'Liberation Sans' /f >/dev/null 2>&1
}
