# Shared by the wrk scripts: a server of the real router in a scratch
# directory, a registered user's token, and one wrk run as a line.
# Sourced after `set -euo pipefail` and `cd` to the repository's root.

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# start_server BUILD PORT [LOG]: http_bench's server on 127.0.0.1:PORT over a
# copy of the pages and settings; its standard error goes to LOG (default
# nowhere). Sets `base`.
start_server() {
  cp -r static config "$work/"
  [ -d internal ] && cp -r internal "$work/"
  "$1/bench/http_bench" server "$2" "$work" >/dev/null 2>"${3:-/dev/null}" & pid=$!
  base="http://127.0.0.1:$2"
  for _ in $(seq 50); do curl -s -o /dev/null "$base/" && return 0; sleep 0.1; done
  echo "the server did not come up on port $2" >&2
  exit 1
}

credentials='{"username":"bench","password":"bench-password"}'

# register: prints the token of a newly registered user.
register() {
  local token
  token="$(curl -s -X POST -H 'Content-Type: application/json' -d "$credentials" "$base/api/auth/register" |
    sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
  [ -n "$token" ] || { echo "registration failed" >&2; exit 1; }
  echo "$token"
}

# wrk_line NAME URL SCRIPT [CONNECTIONS, default 64]: one run of `duration`,
# printed as NAME, requests per second, average and p99 latency.
wrk_line() {
  local conns="${4:-64}"
  printf '%-44s ' "$1"
  wrk -t"$(( conns < 2 ? 1 : 2 ))" -c"$conns" -d"$duration" --latency -s "$3" "$2" |
    awk '/Requests\/sec/ {rps=$2} /^ +Latency +[0-9]/ {avg=$2} /99%/ {p99=$2} /Non-2xx/ {bad=$NF}
         END {printf "%10s req/s  avg %s  p99 %s%s\n", rps, avg, p99, bad ? "  non-2xx " bad : ""}'
}
