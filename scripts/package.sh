#!/usr/bin/env bash
# Builds the Debian packages (default preset, CPack), checks them with
# lintian (errors fail, warnings are listed), installs them, starts the
# installed demo under Xvfb for a screenshot, runs the installed command-line
# front ends, turns the real-time opt-in on and off again (debconf) and checks
# what a plugdev member gets each way, runs the installed line server (init
# and serve, as its service runs it, on a throw-away PostgreSQL cluster), and
# removes the packages again. Everything it makes goes to artifacts/package/: the .deb files,
# lintian.txt, contents.txt, demo*.png.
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
PACKAGES=(hid-firmware-tools hid-firmware-tools-demo rv31k508-line)
# The PostgreSQL programs for the line server's throw-away cluster.
PGBIN=${LINE_TEST_PG_BIN:-/usr/lib/postgresql/15/bin}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
rt_user=""

needed=(dpkg-dev xvfb xauth postgresql-15 curl)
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
# The programs talk to a production line's server through libcurl: the
# package must pull it in (dpkg-shlibdeps finds it from the programs).
for deb in "${debs[@]}"; do
  case $(dpkg-deb --field "$deb" Package) in
  hid-firmware-tools | hid-firmware-tools-demo)
    dpkg-deb --field "$deb" Depends | grep -q 'libcurl' ||
      { echo "$(basename "$deb") does not depend on libcurl, which its programs link"; exit 1; }
    ;;
  esac
done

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

# as_user USER: sets AS to the words that run a command as USER when this
# script runs as root (PostgreSQL refuses root), to none otherwise. They
# exec the command: a server started with them in the background is $!.
as_user() {
  AS=()
  if [ "$(id -u)" -eq 0 ]; then AS=(setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups --); fi
}
# run_as USER CMD...
run_as() {
  as_user "$1"
  shift
  "${AS[@]}" "$@"
}

# The line server's check: its cluster and server, stopped and removed on
# any exit.
line_work=""
line_server=""
stop_line() {
  [ -n "$line_work" ] || return 0
  if [ -n "$line_server" ]; then
    kill "$line_server" 2>/dev/null || true
    wait "$line_server" 2>/dev/null || true
  fi
  if [ -f "$line_work/data/postmaster.pid" ]; then
    (cd "$line_work" && run_as "$(stat -c %U "$line_work")" "$PGBIN/pg_ctl" -D "$line_work/data" -m immediate stop) \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$line_work"
  line_work=""
}

# Where the installed files are (TOP, empty for this machine); removed again
# on any exit.
if [ "$MODE" = root ]; then
  PREFIX=$(mktemp -d)
  cleanup() { rm -rf "$PREFIX"; }
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$PREFIX"; done
  TOP=$PREFIX
else
  cleanup() {
    echo "== remove"
    [ -z "$rt_user" ] || $SUDO userdel "$rt_user" || true
    apt_turn apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${PACKAGES[@]}" || true
    if [ -e /etc/security/limits.d/hid-firmware-tools.conf ]; then
      echo "purging hid-firmware-tools left its real-time limits"
      exit 1
    fi
    # Purge leaves the service's user (files elsewhere may be its), nothing
    # else: not the settings, the password file or the unit's links.
    if [ -e /etc/rv31k508-line ] || [ -e /etc/default/rv31k508-line ] ||
      [ -L /etc/systemd/system/multi-user.target.wants/rv31k508-line.service ]; then
      echo "purging rv31k508-line left its files in /etc"
      exit 1
    fi
  }
  echo "== install"
  apt_turn apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
    --no-install-recommends "${debs[@]}"
  TOP=""
fi
BIN=$TOP/usr/bin
trap 'stop_line; cleanup' EXIT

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

echo "== real-time opt-in"
# Off unless asked for: the limits file exists only while the debconf answer
# is true, and then a member of plugdev (a throw-away user) gets the
# real-time class at priority 10 and no higher.
shipped=$TOP/usr/share/hid-firmware-tools/realtime-limits.conf
limits=$TOP/etc/security/limits.d/hid-firmware-tools.conf
[ -s "$shipped" ] || { echo "$shipped is not in the package"; exit 1; }
control=$(mktemp -d)
dpkg-deb -e "$(ls "$ROOT"/build/packages/hid-firmware-tools_*.deb)" "$control"
for file in templates config postinst postrm; do
  [ -s "$control/$file" ] || { echo "hid-firmware-tools has no $file"; exit 1; }
done
rm -rf "$control"
if [ "$MODE" = system ]; then
  rt_user=hft-rt-check
  $SUDO useradd --system --no-create-home --shell /bin/sh -G plugdev "$rt_user"
  # A session's limits come from pam_limits, which can raise RLIMIT_RTPRIO
  # only with CAP_SYS_RESOURCE (a container may lack it): then only the
  # file is checked.
  sessions=yes
  $SUDO prlimit --rtprio=10:10 true 2>/dev/null || sessions=no
  # rt_state: what a new session of the user gets: its RLIMIT_RTPRIO, and
  # whether it may take the real-time class at 10 and at 11.
  rt_state() {
    local prio at10=no at11=no
    prio=$($SUDO runuser -u "$rt_user" -- cat /proc/self/limits | awk '/^Max realtime priority/ {print $4}')
    $SUDO runuser -u "$rt_user" -- chrt -f 10 true 2>/dev/null && at10=yes
    $SUDO runuser -u "$rt_user" -- chrt -f 11 true 2>/dev/null && at11=yes
    echo "rtprio $prio, FIFO 10: $at10, FIFO 11: $at11"
  }
  rt_answer() {
    echo "hid-firmware-tools hid-firmware-tools/realtime-pauses boolean $1" | $SUDO debconf-set-selections
    $SUDO env DEBIAN_FRONTEND=noninteractive dpkg-reconfigure hid-firmware-tools
  }
  off="rtprio 0, FIFO 10: no, FIFO 11: no"
  on="rtprio 10, FIFO 10: yes, FIFO 11: no"
  [ "$sessions" = yes ] || { on=$off; echo "(no CAP_SYS_RESOURCE here: sessions cannot be granted more, the file is checked)"; }
  state=$(rt_state)
  [ ! -e "$limits" ] && [ "$state" = "$off" ] || { echo "real-time granted without being asked: $state"; exit 1; }
  echo "installed: no $limits; $state"
  rt_answer true
  state=$(rt_state)
  cmp -s "$shipped" "$limits" && [ "$state" = "$on" ] || { echo "opt-in did not grant the real-time class: $state"; exit 1; }
  echo "opted in: $(grep -v '^#' "$limits" | tr -s '\t' ' '); $state"
  rt_answer false
  state=$(rt_state)
  [ ! -e "$limits" ] && [ "$state" = "$off" ] || { echo "opt-out left the real-time class: $state"; exit 1; }
  echo "opted out: no $limits; $state"
  # Purge takes the file away with the answer.
  rt_answer true
fi

echo "== installed line server"
LINE=$BIN/rv31k508-line
unit=$TOP/lib/systemd/system/rv31k508-line.service
settings=$TOP/etc/default/rv31k508-line
"$LINE" --version
"$LINE" --help | grep '^Usage: rv31k508-line' >/dev/null || { echo "rv31k508-line --help says no usage"; exit 1; }
for file in "$TOP/usr/share/man/man1/rv31k508-line.1.gz" "$unit" "$settings"; do
  [ -s "$file" ] || { echo "$file is not in the package"; exit 1; }
done
service_user=$(id -un)
if [ "$MODE" = system ]; then
  if command -v man >/dev/null; then man -w rv31k508-line; fi
  # postinst: the service's user and a password file only it reads; the unit
  # is neither enabled nor started before the database is set up.
  service_user=rv31k508-line
  getent passwd "$service_user" >/dev/null || { echo "postinst made no user $service_user"; exit 1; }
  pgpass=/etc/rv31k508-line/pgpass
  [ "$(stat -c '%U:%G %a' "$pgpass")" = "$service_user:$service_user 600" ] &&
    run_as "$service_user" test -r "$pgpass" && ! run_as nobody test -r "$pgpass" ||
    { echo "$pgpass: not a file only $service_user reads ($(stat -c '%U:%G %a' "$pgpass"))"; exit 1; }
  [ ! -e /etc/systemd/system/multi-user.target.wants/rv31k508-line.service ] ||
    { echo "installing rv31k508-line enabled its service"; exit 1; }
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit"
    echo "systemd-analyze verify: no findings"
    # The hardening stays (exposure 1.8 of 10 when written; the threshold counts
    # tenths).
    systemd-analyze security --offline=yes --threshold=30 "$unit" | tail -n 1
  fi
elif [ "$(id -u)" -eq 0 ]; then
  service_user=nobody
fi

# A cluster of its own: initdb and pg_ctl as nobody when root, on a unix
# socket in a temporary folder; the server's role logs in with a password.
line_work=$(mktemp -d)
chmod 755 "$line_work"
pg_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  pg_user=nobody
  chown "$pg_user:" "$line_work"
fi
(cd "$line_work" && run_as "$pg_user" "$PGBIN/initdb" -D "$line_work/data" -U line_admin -A trust -E UTF8 \
  --locale=C --no-sync >/dev/null)
run_as "$pg_user" sed -i '1i local all line_server scram-sha-256' "$line_work/data/pg_hba.conf"
(cd "$line_work" && run_as "$pg_user" "$PGBIN/pg_ctl" -D "$line_work/data" -l "$line_work/postgres.log" -w \
  -o "-k $line_work -p 5432 -c listen_addresses=" start >/dev/null)
db="host=$line_work port=5432 dbname=line"
"$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -c 'CREATE DATABASE line' "host=$line_work port=5432 dbname=postgres user=line_admin"
"$LINE" --db "$db user=line_admin" init
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
"$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 "$db user=line_admin" <<SQL
CREATE ROLE line_server LOGIN PASSWORD '$password' IN ROLE rv31k508_line_server;
SQL
(umask 077 && printf '*:*:line:line_server:%s\n' "$password" >"$line_work/pgpass")
[ "$service_user" = "$(id -un)" ] || chown "$service_user:" "$line_work/pgpass"

# serve as the unit starts it. Its environment: Environment=, the settings
# file over it (systemd reads its lines as the shell does), and over both
# this cluster's database, any free port and our password file.
mapfile -t unit_env < <(sed -n 's/^Environment=//p' "$unit")
mapfile -t -O "${#unit_env[@]}" unit_env < <(
  set -a
  # shellcheck source=/dev/null
  source "$settings"
  for name in $(sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)=.*/\1/p' "$settings"); do
    printf '%s=%s\n' "$name" "${!name}"
  done
)
unit_env+=("LINE_DB=$db user=line_server" LINE_PORT=0 "PGPASSFILE=$line_work/pgpass")
declare -A env_of
for setting in "${unit_env[@]}"; do env_of[${setting%%=*}]=${setting#*=}; done
# Its command line as systemd expands it: ${NAME} is one word, $NAME the
# words of its value.
serve=()
set -f
for word in $(sed -n 's/^ExecStart=//p' "$unit"); do
  case $word in
    '${'*'}') serve+=("${env_of[${word:2:-1}]-}") ;;
    '$'*) read -ra words <<<"${env_of[${word:1}]-}" && serve+=("${words[@]}") ;;
    *) serve+=("$word") ;;
  esac
done
set +f
serve[0]=$TOP${serve[0]}
printf "%q " "${serve[@]}" && echo
as_user "$service_user"
"${AS[@]}" env -i "${unit_env[@]}" "${serve[@]}" >"$line_work/serve.out" 2>&1 &
line_server=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$line_work/serve.out" && break
  kill -0 "$line_server" 2>/dev/null || break
  sleep 0.2
done
listening=$(head -n 1 "$line_work/serve.out")
echo "$listening"
case $listening in
  "listening on http://127.0.0.1:"*) ;;
  *) cat "$line_work/serve.out"; echo "the installed line server did not start"; exit 1 ;;
esac
health=$(curl -sS --max-time 10 "http://127.0.0.1:${listening##*:}/health")
[ "$health" = '{"status":"ok"}' ] || { echo "GET /health answered: $health"; exit 1; }
kill -TERM "$line_server"
rc=0
wait "$line_server" || rc=$?
line_server=""
[ "$rc" = 0 ] || { cat "$line_work/serve.out"; echo "the line server stopped with exit status $rc"; exit 1; }
stop_line
echo "installed line server: init, serve as $service_user with the unit's command line, GET /health ok"
if [ "$MODE" = system ] && command -v systemctl >/dev/null; then
  # The administrator's enable (without a start), which purge takes back.
  systemctl enable rv31k508-line.service
fi
echo "Packages, lintian output and screenshots in $OUT"
