#!/usr/bin/env bash
# same_bytes.sh BIN_DIR CHECKSUMS: the four programs on the sample write the
# same bytes as the build the checksums were taken from.
#
# The sample is generated afresh; the programs run with the keywords below
# (not the sample's keyword files, which may change with the demo's plan).
# CHECKSUMS holds sha256 sums of the inputs and of the outputs: a changed
# input says the generator changed (then the sums are taken again, after
# checking why), a changed output with unchanged inputs is a change of
# what a program writes.
#
#   tools/sample/tests/same_bytes.sh build/bin tools/sample/tests/same_bytes.sha256 --update
# writes the sums afresh.
set -euo pipefail
bin=$(cd "$1" && pwd)
sums=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/tembrix_sample" make . >/dev/null

run() {  # PROGRAM KEY=VALUE...
  local program=$1
  shift
  printf '%s\n' "$@" >"$program.keys"
  "$bin/tembrix" run "$program" --keys "$program.keys" >/dev/null 2>"$program.err" ||
    { echo "$program failed:"; cat "$program.err"; exit 1; }
}
run arcsolve "IN_W = lamp" "IN_T = lines" "IN_C = thar" "OUT_T = lines_out" "INPUTI = 1, 2, -4, 4, 0, 4, 7, 0" \
  "INPUTR = 4, 2, 5" "DEBUG = 1" "START = 1, 1" "STEP = 1, 1" "NPIX = 2048, 2048" "NORDER = 36" \
  "CENTER = -9999, -9999, 1024, 0, 0" "TOL = 0.0687"
run fluxgain "IN_S = star" "IN_F = star_flux" "IN_E = extinction" "IN_COL = EXTINCTION" "OUT_F = gain_flux" \
  "OUT_P = gain_photon" "INPUTI = 9" "INPUTR = 1.2, 1.5, 500000, 60"
run fluxapply "IN_S = object" "OUT_S = object_flux" "IN_F = gain_flux" "IN_E = extinction" \
  "IN_COL = EXTINCTION" "INPUTR = 1.35, 1.5, 0, 1200"
run fluxapply_rows "IN_S = object_rows" "OUT_S = object_rows_flux" "INPUTI = 1, 3" "IN_F = gain_flux" \
  "IN_E = extinction" "IN_COL = EXTINCTION" "INPUTR = 1.35, 1.5, 0, 1200"

inputs="lamp.fits thar.fits star.fits object.fits object_rows.fits extinction.fits"
outputs="lines_out.fits lines_out_3D.fits lines.fits gain_flux.fits gain_photon.fits object_flux.fits object_rows_flux.fits"
if [ "${3:-}" = "--update" ]; then
  { echo "# inputs"; sha256sum $inputs; echo "# outputs"; sha256sum $outputs; } >"$sums"
  echo "written: $sums"
  exit 0
fi
status=0
for f in $inputs; do
  grep -q "  $f\$" "$sums" && [ "$(grep "  $f\$" "$sums")" = "$(sha256sum "$f")" ] ||
    { echo "input $f differs from the checksums: the sample generator changed"; status=1; }
done
[ $status -eq 0 ] || exit $status
for f in $outputs; do
  [ "$(grep "  $f\$" "$sums")" = "$(sha256sum "$f")" ] ||
    { echo "output $f differs: the program that writes it changed its bytes"; status=1; }
done
[ $status -eq 0 ] && echo "every output has the same bytes"
exit $status
