#!/usr/bin/env bash
# Installs what is missing, builds, generates a sample echelle observation in
# ./sample and runs the flux programs on it through the tembrix launcher:
# fluxgain derives the response from the standard star, fluxapply and
# fluxapply_rows calibrate the object with it; each result is compared with
# the object's true flux.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/bootstrap.sh"
"$top/tools/build.sh" build
bin="$top/build/bin"
sample="$top/sample"
rm -rf "$sample"
mkdir -p "$sample"
cd "$sample"

"$bin/tembrix_sample" make "$sample"
echo
echo "== fluxgain: response from the standard star"
"$bin/tembrix" run fluxgain --keys fluxgain.keys
echo
echo "== fluxapply with the true response, then with the one fluxgain derived"
"$bin/tembrix" run fluxapply --keys fluxapply.keys
"$bin/tembrix_sample" check "$sample" object_flux.fits
"$bin/tembrix" run fluxapply --keys fluxapply.keys IN_F=gain_flux OUT_S=object_flux_gain
"$bin/tembrix_sample" check "$sample" object_flux_gain.fits
echo
echo "== fluxapply_rows: three rows per order"
"$bin/tembrix" run fluxapply_rows --keys fluxapply_rows.keys
"$bin/tembrix_sample" check "$sample" object_rows_flux.fits
echo
"$bin/tembrix" show object_flux | head -n 30
