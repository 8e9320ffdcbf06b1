#!/usr/bin/env bash
# The token check's cost and one login's time, on the real router:
#  - requests per second of GET /api/auth/validate with a valid token next
#    to OPTIONS /api/devices (answered before any token check, on the I/O
#    thread) and to the same route without a token (refused on the worker
#    pool) in the same run, 2 threads, 64 connections;
#  - the latency of POST /api/auth/login (bcrypt cost 10), one connection.
# Run by hand on a release build with benchmarks:
#   cmake -S . -B build/auth-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVIA_BUILD_TESTS=OFF -DTRELVIA_BUILD_BENCH=ON
#   cmake --build build/auth-rel --target http_bench
#   bash bench/auth_wrk.sh build/auth-rel
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
duration="${DURATION:-10s}"
port="${PORT:-18184}"
source bench/wrk_common.sh
start_server "$build" "$port"
token="$(register)"

printf 'wrk.method = "OPTIONS"\n' > "$work/options.lua"
bearer_lua "$work/validate.lua" "$token"
post_json_lua "$work/login.lua" "$credentials"

printf '' > "$work/plain.lua"
# Warm-up, not reported: the first burst opens a read connection per busy
# request (each parses the schema once) and starts the workers.
wrk -t2 -c64 -d2s -s "$work/validate.lua" "$base/api/auth/validate" >/dev/null
wrk_line "OPTIONS /api/devices" "$base/api/devices" "$work/options.lua" 64
wrk_line "GET /api/auth/validate (token)" "$base/api/auth/validate" "$work/validate.lua" 64
# The same route refused before any signature or row is checked: what any
# request costs that a handler on the worker pool answers.
wrk_line "GET /api/auth/validate (no token)" "$base/api/auth/validate" "$work/plain.lua" 64
wrk_line "POST /api/auth/login, 1 conn" "$base/api/auth/login" "$work/login.lua" 1
