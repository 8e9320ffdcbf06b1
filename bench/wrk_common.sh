# Shared by the wrk scripts: a server of the real router in a scratch
# directory, a registered user's token, and one wrk run as a line.
# Sourced after `set -euo pipefail` and `cd` to the repository's root.

work="$(mktemp -d)"
# SERVER_CPUS and CLIENT_CPUS (taskset lists, e.g. 0-3 and 4-7) keep the server
# and wrk off each other's CPUs; unset, both run anywhere.
pinned() {  # CPUS command...: the command on those CPUs, or anywhere
  local cpus="$1"; shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# start_server BUILD PORT [LOG]: http_bench's server on 127.0.0.1:PORT over a
# copy of the pages and settings; its standard output (the access log) and
# standard error go to LOG, as a service manager keeps both (default
# nowhere). Sets `base`.
start_server() {
  cp -r static config "$work/"
  [ -d internal ] && cp -r internal "$work/"
  # taskset runs the server in its own place, so that `pid` is the server's.
  local pin=()
  [ -n "${SERVER_CPUS:-}" ] && pin=(taskset -c "$SERVER_CPUS")
  "${pin[@]}" "$1/bench/http_bench" server "$2" "$work" >"${3:-/dev/null}" 2>&1 & pid=$!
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
  pinned "${CLIENT_CPUS:-}" wrk -t"$(( conns < 2 ? 1 : 2 ))" -c"$conns" -d"$duration" --latency -s "$3" "$2" |
    awk '/Requests\/sec/ {rps=$2} /^ +Latency +[0-9]/ {avg=$2} /99%/ {p99=$2} /Non-2xx/ {bad=$NF}
         END {printf "%10s req/s  avg %s  p99 %s%s\n", rps, avg, p99, bad ? "  non-2xx " bad : ""}'
}

# bearer_lua FILE TOKEN: a wrk script whose requests carry the token.
bearer_lua() {
  printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$2" > "$1"
}

# post_json_lua FILE BODY: a wrk script that POSTs the JSON BODY.
post_json_lua() {
  cat > "$1" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$2'
LUA
}

# adapter_against_rest TOKEN MESSAGE REST_NAME REST_URL ADAPTER_NAME: the
# adapter's MESSAGE and the token-checked GET of REST_URL in alternating
# rounds (ROUNDS, default 2) after a warm-up of each; the lines and each
# round's ratio to standard error.
adapter_against_rest() {
  local token="$1" message="$2" rest_name="$3" rest_url="$4" adapter_name="$5" rest adapter round
  bearer_lua "$work/rest.lua" "$token"
  post_json_lua "$work/adapter.lua" "$message"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  # Warm-up, not reported.
  pinned "${CLIENT_CPUS:-}" wrk -t2 -c64 -d2s -s "$work/rest.lua" "$rest_url" >/dev/null
  pinned "${CLIENT_CPUS:-}" wrk -t2 -c64 -d2s -s "$work/adapter.lua" "$base/api/adapter/message" >/dev/null
  # The order alternates, so that a drift of the machine falls on both alike.
  for round in $(seq "${ROUNDS:-2}"); do
    if [ $((round % 2)) = 1 ]; then
      rest="$(rate_of "$rest_name" "$rest_url" "$work/rest.lua")"
      adapter="$(rate_of "$adapter_name" "$base/api/adapter/message" "$work/adapter.lua")"
    else
      adapter="$(rate_of "$adapter_name" "$base/api/adapter/message" "$work/adapter.lua")"
      rest="$(rate_of "$rest_name" "$rest_url" "$work/rest.lua")"
    fi
    awk -v a="$adapter" -v r="$rest" 'BEGIN {printf "round '"$round"': adapter / REST = %.2f\n", a / r}' >&2
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

# rate_of NAME URL SCRIPT: the wrk line to standard error, its rate to
# standard output.
rate_of() {
  wrk_line "$@" | tee /dev/stderr | awk '{for (i = 1; i < NF; i++) if ($(i + 1) == "req/s") print $i}'
}
