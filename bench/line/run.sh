#!/usr/bin/env bash
# The dashboard's scale benchmark: bench/line/run.sh [ROWS...] (default
# 10000 1000000 10000000). For each size, a database of a throw-away
# PostgreSQL 15 cluster is filled with a year of production (generate.sql),
# then line_dashboard_bench times each query and the line view's first
# render is measured in Chromium (first_render.cjs) against the real server.
# Needs the default build (rv31k508-line, line_dashboard_bench), chromium and
# node; playwright-core comes from the browser tests' npm ci
# (build/tests/dashboard/node_modules) or is installed here once.
# 10 million attempts take about 10 GB of disk (TMPDIR) while they last.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
LINE=$BUILD/line/rv31k508-line
BENCH=$BUILD/bench/line/line_dashboard_bench
PGBIN=${LINE_TEST_PG_BIN:-/usr/lib/postgresql/15/bin}
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(10000 1000000 10000000)
for f in "$LINE" "$BENCH"; do [ -x "$f" ] || { echo "$f: build it first (default preset)"; exit 1; }; done

NODE_MODULES=$BUILD/tests/dashboard/node_modules
if [ ! -d "$NODE_MODULES/playwright-core" ]; then
  mkdir -p "$BUILD/bench/line/npm"
  cp "$ROOT/tests/dashboard/package.json" "$ROOT/tests/dashboard/package-lock.json" "$BUILD/bench/line/npm/"
  (cd "$BUILD/bench/line/npm" && npm ci --no-audit --no-fund --prefer-offline >/dev/null)
  NODE_MODULES=$BUILD/bench/line/npm/node_modules
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/line-bench-XXXXXX")
chmod 755 "$work"
# PostgreSQL will not run as root.
as_owner() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
[ "$(id -u)" = 0 ] && chown nobody: "$work"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  [ -f "$work/data/postmaster.pid" ] && as_owner "$PGBIN/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

PORT=$(( 20000 + RANDOM % 20000 ))
as_owner "$PGBIN/initdb" -D "$work/data" -U bench -A trust -E UTF8 --locale=C --no-sync >/dev/null
as_owner "$PGBIN/pg_ctl" -D "$work/data" -l "$work/postgres.log" -w -o "-k $work -p $PORT -c listen_addresses= \
  -c shared_buffers=2GB -c maintenance_work_mem=1GB -c max_wal_size=8GB -c checkpoint_timeout=30min \
  -c fsync=off -c synchronous_commit=off -c full_page_writes=off" start >/dev/null
PG="host=$work port=$PORT user=bench"
psql -X -q -d "$PG dbname=postgres" -c "CREATE ROLE line_dashboard LOGIN" >/dev/null

for rows in "${SIZES[@]}"; do
  db=line_$rows
  echo "== $rows attempts"
  psql -X -q -d "$PG dbname=postgres" -c "CREATE DATABASE $db" >/dev/null
  "$LINE" --db "$PG dbname=$db" init >/dev/null
  psql -X -q -d "$PG dbname=$db" -c "GRANT rv31k508_line_reader TO line_dashboard" >/dev/null
  t0=$(date +%s)
  psql -X -q -d "$PG dbname=$db" -v rows="$rows" -f "$ROOT/bench/line/generate.sql"
  echo "generated in $(( $(date +%s) - t0 )) s; database $(psql -X -A -t -d "$PG dbname=$db" -c "SELECT pg_size_pretty(pg_database_size('$db'))")"
  "$BENCH" --db "$PG dbname=$db user=line_dashboard"

  "$LINE" --db "$PG dbname=$db" serve --port 0 --dashboard-db "$PG dbname=$db user=line_dashboard" > "$work/serve.out" &
  server=$!
  for _ in $(seq 50); do grep -q '^listening on' "$work/serve.out" 2>/dev/null && break; sleep 0.2; done
  url=$(sed -n 's/^listening on //p' "$work/serve.out")
  NODE_PATH=$NODE_MODULES node "$ROOT/bench/line/first_render.cjs" "$url"
  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  psql -X -q -d "$PG dbname=postgres" -c "DROP DATABASE $db" >/dev/null
done
