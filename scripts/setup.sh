#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the server need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  g++ cmake ninja-build pkg-config \
  libboost-dev libboost-system-dev libboost-stacktrace-dev \
  libcurl4-openssl-dev libsqlite3-dev sqlite3 \
  nlohmann-json3-dev libyaml-cpp-dev libre2-dev libssl-dev libcrypt-dev \
  libspdlog-dev libfmt-dev libjemalloc-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  python3 wrk iputils-ping iproute2 ca-certificates
