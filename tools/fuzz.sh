#!/usr/bin/env bash
# fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# Builds the libFuzzer target fuzz/TARGET_fuzz.cpp with clang in build-fuzz/
# and runs it for SECONDS, with the dictionary fuzz/TARGET.dict (for the
# FITS targets, fuzz/fits.dict when there is none), on a working copy of
# its seed corpus
# (build-fuzz/corpus/TARGET, kept between runs so a campaign goes on where
# the last one stopped).  Inputs that make it fail land in
# build-fuzz/crashes/TARGET/; copy the ones that a fix deals with into
# fuzz/crashes/TARGET/, where every build replays them.
#
# Without clang it says so and exits with status 0: fuzzing is optional,
# the replay of the corpora and crashes in ctest is not.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$top/fuzz/${target}_fuzz.cpp" ]; then
  echo "fuzz.sh: no target fuzz/${target}_fuzz.cpp" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found; fuzzing skipped (apt-get install clang)"
  exit 0
fi

build=$top/build-fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRIX_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${target}_fuzz" >/dev/null

corpus=$build/corpus/$target
crashes=$build/crashes/$target
mkdir -p "$corpus" "$crashes"
if [ -d "$top/fuzz/corpus/$target" ]; then cp -n "$top/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true; fi

# A small file may not ask for a large block: 32 MB is far beyond what any
# input of at most 64 KB needs.  An impossible request (CFITSIO asks calloc
# for an overflowing count on some broken headers) answers null as the C
# library does, and CFITSIO reports it; the sanitizer would stop there.
# Leaks count as failures.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}
dict=()
if [ -f "$top/fuzz/$target.dict" ]; then
  dict=(-dict="$top/fuzz/$target.dict")
elif [ "$target" = frame ] || [ "$target" = table ]; then
  dict=(-dict="$top/fuzz/fits.dict")
fi
exec "$build/bin/${target}_fuzz" "$corpus" "${dict[@]}" \
  -max_total_time="$seconds" -malloc_limit_mb=32 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$crashes/" -print_final_stats=1 "$@"
