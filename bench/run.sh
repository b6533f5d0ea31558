#!/usr/bin/env bash
# Builds the suite with optimisation and runs the benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/bootstrap.sh"
cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-bench" -j "$(nproc)" --target fluxapply fluxapply_rows fluxgain arcsolve flux_bench keywords_bench arcsolve_bench \
  ordertrace extract extract_bench \
  identify identify_bench rebin night_bench \
  tembrix tembrix_sample
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$top/build-bench/bin/flux_bench" "$top/build-bench/bin" "$work"
"$top/build-bench/bin/keywords_bench" "$work"
"$top/build-bench/bin/arcsolve_bench" "$top/build-bench/bin" "$work"
"$top/build-bench/bin/extract_bench" "$top/build-bench/bin" "$work"
"$top/build-bench/bin/identify_bench" "$top/build-bench/bin" "$work"
"$top/build-bench/bin/night_bench" "$top/build-bench/bin" "$work"
# The workflow over the programs: its own overhead on the sample night
# (Python and Snakemake, nothing to build).
"$top/bench/workflow_bench.py" "$top/build-bench/bin" "$work"
