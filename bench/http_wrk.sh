#!/usr/bin/env bash
# Requests per second of OPTIONS /api/devices and of the page answer on our
# server, each next to a bare Beast server answering 204, both on 2 I/O
# threads, 64 connections; then the resident memory of the real server
# after start with an empty database. Run by hand:
#   cmake --preset bench && cmake --build --preset bench --target http_bench trelvia-server
#   bash bench/http_wrk.sh [build dir, default build/bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
duration="${DURATION:-10s}"
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

cp -r static config "$work/"
[ -d internal ] && cp -r internal "$work/"
printf 'wrk.method = "OPTIONS"\n' > "$work/options.lua"

"$build/bench/http_bench" minimal 18181 & pids+=($!)
"$build/bench/http_bench" server 18182 "$work" >/dev/null 2>&1 & pids+=($!)
sleep 2

run() {  # name url [script]
  local args=(-t2 -c64 -d"$duration" --latency)
  [ -n "${3:-}" ] && args+=(-s "$3")
  printf '%-28s ' "$1"
  wrk "${args[@]}" "$2" | awk '/Requests\/sec/ {rps=$2} /99%/ {p99=$2} END {printf "%10s req/s  p99 %s\n", rps, p99}'
}

# Rounds alternate the two servers, so that other load on the machine falls
# on both alike; compare the best round of each.
for round in $(seq "${ROUNDS:-3}"); do
  run "minimal 204 (OPTIONS)" http://127.0.0.1:18181/api/devices "$work/options.lua"
  run "server OPTIONS /api/devices" http://127.0.0.1:18182/api/devices "$work/options.lua"
done
run "minimal 204 (GET)" http://127.0.0.1:18181/ ""
run "server GET / (page)" http://127.0.0.1:18182/ ""

# Resident memory of the real server after start, empty database.
mem="$(mktemp -d)"
cp -r static config "$mem/"
[ -d internal ] && cp -r internal "$mem/"
if ! (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  (cd "$mem" && exec "$OLDPWD/$build/trelvia-server" >/dev/null 2>&1) & pids+=($!)
  sleep 3
  echo "trelvia-server resident memory after start: $(awk '/VmRSS/ {print $2, $3}' /proc/${pids[-1]}/status)"
else
  echo "port 8080 is busy: memory not measured"
fi
rm -rf "$mem"
