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
source bench/wrk_common.sh
# The server logs every adapter message to standard error, as it does in
# production; the log goes to a file so that a terminal does not slow it.
start_server "$build" "$port" "$work/server.log"
token="$(register)"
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

run() {  # name url script: the line to standard error, the rate to standard output
  wrk_line "$@" | tee /dev/stderr | awk '{for (i = 1; i < NF; i++) if ($(i + 1) == "req/s") print $i}'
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
