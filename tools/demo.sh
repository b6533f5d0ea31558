#!/usr/bin/env bash
# demo.sh [--new]: the night from raw frames to calibrated spectra, in one
# command.
#
# Installs what is missing, builds the programs, writes a generated night
# into ./sample (when it is not there yet, or afresh with --new): a flat, a
# thorium-argon lamp, the standard star Feige 34, an object 2.5 rows off
# the slit's centre and a faint copy of it, raw frames drawn from a known
# truth.  Then tools/chain.sh runs the whole chain on them,
#   ordertrace  the orders on the flat,
#   identify    the lamp's lines, found in the lamp itself,
#   arcsolve    the wavelength solution, along the orders and along the slit,
#   extract     the star, the object and the faint copy (optimal; the faint
#               copy also as a plain sum),
#   rebin       each onto 0.04 A at its own slit offset (the object also with
#               the 2D solution alone, to show what the slit's tilt does),
#   fluxgain    the response from the star,
#   fluxapply   the object and the faint copy calibrated with it,
# and exports the calibrated object (a FITS table of one row per order, an
# IRAF multispec image).  It prints the chain's figures against the truth
# (tembrix_sample chain) and writes the quality pictures (the traces over
# the flat, the object's extraction residuals, identify's lines and
# arcsolve's, order by order, the standard star against its table with the
# response, the overlap of the calibrated object's orders; against the
# truth the line centres with both solutions and the calibrated object), a
# verdict per step judged from the outputs alone (printed), the run's
# settings and versions, a report and one page (tools/qa) into ./sample/qa.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sample="$top/sample"
bin="$top/build/bin"
fresh=0
case "${1:-}" in
  "") ;;
  --new) fresh=1 ;;
  *) echo "usage: tools/demo.sh [--new]" >&2; exit 2 ;;
esac

"$top/tools/bootstrap.sh"
# Configured as ./tools/test.sh configures it, which then reuses this build.
"$top/tools/build.sh" build -DTEMBRIX_WERROR=ON \
  --targets tembrix tembrix_sample ordertrace identify arcsolve extract rebin fluxgain fluxapply >/dev/null

inputs=(flat.fits lamp.fits thar.fits star_raw.fits object_raw.fits faint_raw.fits star_flux.fits extinction.fits
        response.fits raw_truth.txt lamp_truth.txt ordertrace.keys identify.keys arcsolve.keys extract.keys)
complete=1
for f in "${inputs[@]}"; do [ -e "$sample/$f" ] || complete=0; done
if [ "$fresh" -eq 1 ] || [ "$complete" -eq 0 ]; then
  rm -rf "$sample"
  mkdir -p "$sample"
  "$bin/tembrix_sample" make "$sample"
else
  echo "using the sample in $sample (tools/demo.sh --new writes it afresh)"
fi
cd "$sample"
start=$SECONDS

echo
echo "== the chain, from the raw frames (tools/chain.sh; every program's lines in chain.log)"
"$top/tools/chain.sh" "$bin" "$sample"

echo
echo "== against the truth"
status=0
"$bin/tembrix_sample" chain "$sample" object_cal object_cal2d faint_cal faint_sum_cal object_merged >chain_report.txt || status=$?
cat chain_report.txt
[ "$status" -eq 0 ] || echo "the chain missed a target (above)" >&2

echo
echo "== report"
qa_status=0
# The verdicts need no truth: the detector's order count (as an observer
# knows it of the instrument), the outputs, and the keyword files their
# HISTORY cards name.  The truth adds its own section.
expected_orders=$(awk '$1 == "orders" { print $2; exit }' raw_truth.txt)
"$top/tools/qa/tembrix_qa" --out qa \
  --orders orders --flat flat --expected-orders "$expected_orders" --raw object_raw --model object_model \
  --extracted star_ext object_ext faint_ext faint_sum \
  --lines lines_out --line-table identified --lamp lamp --identified identified --truth lamp_truth.txt \
  --arcsolve-log arcsolve.log \
  --response response_star --photon photon_star --true-response response --spectrum object_cal \
  --chain-report chain_report.txt --line-centres line_centres --spectrum-truth object_cal object_cal_true \
  >qa.out || qa_status=$?
if [ "$qa_status" -ne 0 ]; then
  cat qa.out
  echo "no pictures: tools/qa/tembrix_qa ended with status $qa_status" >&2
  exit "$qa_status"
fi
# The night's verdict and each step's (the checks under them in the report).
awk '/^verdict of the night/ { on = 1 } on && /^$/ { exit } on && !/^ / { print }' qa.out
echo "chain, figures and report in $((SECONDS - start)) s"
echo "report:   $sample/qa/report.txt"
echo "pictures: $sample/qa/*.png"
echo "page:     $sample/qa/index.html   (open it in a browser)"
echo "export:   $sample/object_spectrum.fits (FITS table, one row per order), $sample/object_multispec.fits (IRAF)"
exit "$status"
