#!/usr/bin/env bash
# Installs what is missing, builds the suite twice (plain, and with the
# address and undefined-behaviour sanitizers) and runs every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/bootstrap.sh"
"$top/tools/build.sh" build -DTEMBRIX_WERROR=ON
(cd "$top/build" && ctest -j "$(nproc)" --output-on-failure)
"$top/tools/build.sh" build-asan -DTEMBRIX_SANITIZE=ON -DTEMBRIX_WERROR=ON
(cd "$top/build-asan" && ctest -j "$(nproc)" --output-on-failure)
