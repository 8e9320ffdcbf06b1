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
# The server logs every request (standard output) and every adapter message
# (standard error), as it does in production; both go to a file, so that
# each route pays for the log lines it writes and a terminal slows neither.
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

adapter_against_rest "$token" "$message" "GET /api/devices (10 devices)" "$base/api/devices" \
  "POST /api/adapter/message (query_nodes)"
