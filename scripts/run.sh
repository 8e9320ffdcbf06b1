#!/usr/bin/env bash
# Builds the optimised server and starts it with the repository root as working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/trelvia-server
