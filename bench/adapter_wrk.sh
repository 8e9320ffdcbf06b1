#!/usr/bin/env bash
# Adapter messages next to the REST device list, on the real router, in the
# same run (2 threads, 64 connections), over the same 10 devices, all of
# board type board_2.0_star:
#  - POST /api/adapter/message, operation query_nodes_by_board_type (the
#    message decoded, logged, validated and its key checked);
#  - GET /api/devices with a bearer token (the token checked).
# The adapter should reach at least 0.9 of the REST route's requests per
# second. Run by hand on a release build with benchmarks:
#   cmake --preset bench && cmake --build --preset bench --target http_bench
#   bash bench/adapter_wrk.sh build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
duration="${DURATION:-10s}"
port="${PORT:-18187}"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

cp -r static config "$work/"
[ -d internal ] && cp -r internal "$work/"
# The server logs every adapter message to standard error, as it does in
# production; the log goes to a file so that a terminal does not slow it.
"$build/bench/http_bench" server "$port" "$work" >/dev/null 2>"$work/server.log" & pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

credentials='{"username":"bench","password":"bench-password"}'
token="$(curl -s -X POST -H 'Content-Type: application/json' -d "$credentials" "$base/api/auth/register" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
[ -n "$token" ] || { echo "registration failed" >&2; exit 1; }
for i in $(seq 10); do
  # Addresses that are never contacted: the device list reads only rows.
  device="{\"node_id\":\"bench-$i\",\"name\":\"bench $i\",\"type\":\"master\",\"board_type\":\"board_2.0_star\",\"ip\":\"127.0.9.$i\"}"
  curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "$device" "$base/api/devices"
done

key="$(sed -n 's/^  - key: *//p' config/settings.yaml | head -1)"
message="{\"type\":\"command\",\"operation\":\"query_nodes_by_board_type\",\"request_id\":\"bench\",\"api_key\":\"$key\",\"client_id\":\"external_client\",\"parameters\":{\"board_type\":\"board_2.0_star\"}}"
total="$(curl -s -X POST -H 'Content-Type: application/json' -d "$message" "$base/api/adapter/message" |
  sed -n 's/.*"total":\([0-9]*\).*/\1/p')"
[ "$total" = "10" ] || { echo "the adapter does not see the 10 devices (total '$total')" >&2; exit 1; }

printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$token" > "$work/rest.lua"
cat > "$work/adapter.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$message'
LUA

run() {  # name url script
  printf '%-44s ' "$1" >&2
  wrk -t2 -c64 -d"$duration" --latency -s "$3" "$2" |
    awk '/Requests\/sec/ {rps=$2} /99%/ {p99=$2} /Non-2xx/ {bad=$NF}
         END {printf "%10s req/s  p99 %s%s\n", rps, p99, bad ? "  non-2xx " bad : ""}' | tee /dev/stderr |
    awk '{print $1}'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
# Warm-up, not reported.
wrk -t2 -c64 -d2s -s "$work/rest.lua" "$base/api/devices" >/dev/null
wrk -t2 -c64 -d2s -s "$work/adapter.lua" "$base/api/adapter/message" >/dev/null
for round in $(seq "${ROUNDS:-2}"); do
  rest="$(run "GET /api/devices (10 devices)" "$base/api/devices" "$work/rest.lua")"
  adapter="$(run "POST /api/adapter/message (query_nodes)" "$base/api/adapter/message" "$work/adapter.lua")"
  awk -v a="$adapter" -v r="$rest" 'BEGIN {printf "round '"$round"': adapter / REST = %.2f\n", a / r}' >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
