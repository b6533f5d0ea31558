#!/usr/bin/env bash
# build.sh [DIR [cmake options...] [--targets TARGET...]]: configures and
# builds into DIR (build), everything or the targets named.
#
# The demo and the test command configure build/ alike, so that whichever
# runs second reuses what the first compiled.
#
# A new build directory uses Ninja when it is installed; an existing one
# keeps the generator it was made with.  Where ccache is installed it
# caches the compilations, keyed on paths relative to the source tree so
# that another clone of the same commit finds them too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--targets" ]; then
    shift
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done
if [ ! -f "$top/$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  options+=(-G Ninja)
fi
if command -v ccache >/dev/null; then
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$top"
  # Debug information then names the directory of whichever clone first
  # compiled a file; the cache is shared in exchange.
  export CCACHE_NOHASHDIR=1
  # Hashed from the dependencies the compiler lists, not from a separate
  # preprocessor run: a miss then costs hardly more than the compilation.
  export CCACHE_DEPEND=1
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
fi
cmake -S "$top" -B "$top/$dir" "${options[@]}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$top/$dir" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$top/$dir" -j "$(nproc)"
fi
