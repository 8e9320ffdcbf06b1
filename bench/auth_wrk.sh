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
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

cp -r static config "$work/"
[ -d internal ] && cp -r internal "$work/"
"$build/bench/http_bench" server "$port" "$work" >/dev/null 2>&1 & pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

credentials='{"username":"bench","password":"bench-password"}'
token="$(curl -s -X POST -H 'Content-Type: application/json' -d "$credentials" "$base/api/auth/register" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
[ -n "$token" ] || { echo "registration failed" >&2; exit 1; }

printf 'wrk.method = "OPTIONS"\n' > "$work/options.lua"
printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$token" > "$work/validate.lua"
cat > "$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$credentials'
LUA

run() {  # name url script connections
  printf '%-34s ' "$1"
  wrk -t"$(( $4 < 2 ? 1 : 2 ))" -c"$4" -d"$duration" --latency -s "$3" "$2" |
    awk '/Requests\/sec/ {rps=$2} /^ +Latency +[0-9]/ {avg=$2} /99%/ {p99=$2} /Non-2xx/ {bad=$NF}
         END {printf "%10s req/s  avg %s  p99 %s%s\n", rps, avg, p99, bad ? "  non-2xx " bad : ""}'
}

printf '' > "$work/plain.lua"
# Warm-up, not reported: the first burst opens a read connection per busy
# request (each parses the schema once) and starts the workers.
wrk -t2 -c64 -d2s -s "$work/validate.lua" "$base/api/auth/validate" >/dev/null
run "OPTIONS /api/devices" "$base/api/devices" "$work/options.lua" 64
run "GET /api/auth/validate (token)" "$base/api/auth/validate" "$work/validate.lua" 64
# The same route refused before any signature or row is checked: what any
# request costs that a handler on the worker pool answers.
run "GET /api/auth/validate (no token)" "$base/api/auth/validate" "$work/plain.lua" 64
run "POST /api/auth/login, 1 conn" "$base/api/auth/login" "$work/login.lua" 1
