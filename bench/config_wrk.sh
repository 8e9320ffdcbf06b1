#!/usr/bin/env bash
# Settings validation next to a settings read, on the real router, in the
# same run (2 threads, 64 connections each):
#  - POST /api/config/validate with a rotating mix of bodies: security
#    settings that pass every one of its rules, wireless and network
#    settings;
#  - GET /api/devices/:id/configs/uart (device row and setting rows read).
# Validation should reach at least 0.9 of the read's requests per second.
# Run by hand on a release build with benchmarks, inside a network
# namespace of its own:
#   cmake -S . -B build/bench-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVIA_BUILD_TESTS=OFF -DTRELVIA_BUILD_BENCH=ON
#   cmake --build build/bench-rel --target http_bench
#   unshare --net sh -c 'ip link set lo up && bash bench/config_wrk.sh build/bench-rel'
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
duration="${DURATION:-10s}"
port="${PORT:-18185}"
source bench/wrk_common.sh
start_server "$build" "$port"
token="$(register)"
device='{"node_id":"bench-1","name":"bench","type":"master","board_type":"board_2.0_mesh","ip":"127.0.0.1"}'
id="$(curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$device" \
  "$base/api/devices" | sed -n 's/.*"ID":\([0-9]*\).*/\1/p')"
[ -n "$id" ] || { echo "device creation failed" >&2; exit 1; }

bearer_lua "$work/read.lua" "$token"
cat > "$work/validate.lua" <<LUA
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
local bodies = {
  '{"category":"security","device_id":1,"firewall_enabled":true,"ssh_enabled":true,"ssh_port":22,"ssh_key_auth":true,"ssh_password_auth":false,"vpn_enabled":true,"vpn_type":"ipsec","vpn_config":"peer 1","access_control_list":"10.0.0.0/8","security_log_level":"warning","security_alerts":true,"security_updates":true,"security_scan_period":30,"password":"secret"}',
  '{"category":"wireless","frequency_band":["600M","1400M"],"bandwidth":"10M","building_chain":"1","frequency_hopping":false}',
  '{"category":"net_setting","ip":"192.168.10.20","subnet_mask":"255.255.255.0","gateway":"192.168.10.1"}',
}
local n = 0
request = function()
  n = n % #bodies + 1
  return wrk.format(nil, nil, nil, bodies[n])
end
LUA

# Warm-up, not reported.
wrk -t2 -c64 -d2s -s "$work/read.lua" "$base/api/devices/$id/configs/uart" >/dev/null
for round in $(seq "${ROUNDS:-2}"); do
  wrk_line "GET /api/devices/:id/configs/uart" "$base/api/devices/$id/configs/uart" "$work/read.lua"
  wrk_line "POST /api/config/validate (mix)" "$base/api/config/validate" "$work/validate.lua"
done
