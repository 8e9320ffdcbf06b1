#!/usr/bin/env bash
# The adapter's monitor status next to the REST status route, on the real
# router, in the same run (2 threads, 64 connections each), for the same
# polled monitor node:
#  - POST /api/adapter/message, operation get_radio_monitor_status (the
#    message decoded, logged, validated, its key checked, the node found by
#    its node_id, its polling state and settings read);
#  - GET /api/radio-quality/monitor/:node_id/status with a bearer token (the
#    token checked, the polling state and settings read).
# The adapter should reach at least 0.9 of the REST route's requests per
# second. The node is started through the adapter with a 60 s period; its
# address has no board behind it, so its polls fail at once and are only
# logged. Run by hand on a release build with benchmarks, inside a network
# namespace of its own:
#   cmake --preset bench && cmake --build --preset bench --target http_bench
#   unshare --net sh -c 'ip link set lo up && bash bench/radio_status_wrk.sh build/bench'
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
duration="${DURATION:-10s}"
port="${PORT:-18189}"
source bench/wrk_common.sh
# The server logs every request (standard output) and every adapter message
# (standard error), as it does in production; both go to a file, so that
# each route pays for the log lines it writes and a terminal slows neither.
start_server "$build" "$port" "$work/server.log"
token="$(register)"
device='{"node_id":"bench-monitor","name":"bench monitor","type":"master","board_type":"board_2.0_mesh","ip":"127.0.9.1"}'
id="$(curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$device" \
  "$base/api/devices" | sed -n 's/.*"ID":\([0-9]*\).*/\1/p')"
[ -n "$id" ] || { echo "device creation failed" >&2; exit 1; }

key="$(sed -n 's/^  - key: *//p' config/settings.yaml | head -1)"
adapter_message() {  # operation [parameters]
  printf '{"type":"command","operation":"%s","request_id":"bench","api_key":"%s","client_id":"external_client","device_id":"bench-monitor"%s}' \
    "$1" "$key" "${2:+,\"parameters\":$2}"
}
started="$(curl -s -X POST -H 'Content-Type: application/json' \
  -d "$(adapter_message start_radio_monitoring '{"monitor_interval":60}')" "$base/api/adapter/message")"
case "$started" in *'"status":"running"'*) ;; *) echo "start failed: $started" >&2; exit 1 ;; esac
rest_status="$(curl -s -H "Authorization: Bearer $token" "$base/api/radio-quality/monitor/$id/status")"
case "$rest_status" in '{"active":true,'*) ;; *) echo "the route does not see the node polled: $rest_status" >&2; exit 1 ;; esac
message="$(adapter_message get_radio_monitor_status)"
adapter_status="$(curl -s -X POST -H 'Content-Type: application/json' -d "$message" "$base/api/adapter/message")"
case "$adapter_status" in *'"data":{"active":true,'*) ;; *) echo "the adapter does not see the node polled: $adapter_status" >&2; exit 1 ;; esac

adapter_against_rest "$token" "$message" "GET /api/radio-quality/monitor/:id/status" "$base/api/radio-quality/monitor/$id/status" \
  "POST /api/adapter/message (monitor status)"
