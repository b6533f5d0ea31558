#!/usr/bin/env bash
# build.sh [DIR [cmake options...]]: configures and builds into DIR (build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$top/$dir" -j "$(nproc)"
