#!/usr/bin/env bash
# demo.sh [--new]: the whole chain on a generated sample, in one command.
#
# Installs what is missing, builds the programs, writes the sample into
# ./sample (when it is not there yet, or afresh with --new) and runs
#   arcsolve        on the thorium-argon lamp exposure,
#   fluxgain        on the standard star Feige 34,
#   fluxapply       on the object, with fluxgain's response,
#   fluxapply_rows  on the object's three rows per order,
# then checks the calibrated object against its true flux and writes the
# quality pictures, a report and one page (tools/qa) into ./sample/qa.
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
  --targets tembrix tembrix_sample arcsolve fluxgain fluxapply fluxapply_rows >/dev/null

inputs=(lamp.fits lines.fits thar.fits arcsolve.keys lamp_truth.txt star.fits object.fits
        object_rows.fits object_true.fits response.fits star_flux.fits extinction.fits
        fluxgain.keys fluxapply.keys fluxapply_rows.keys)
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
echo "== arcsolve: the wavelength solution from the lamp exposure"
# Its pass lines and messages reach standard output and the log alike;
# the log, started afresh, is the run's record.
rm -f arcsolve.log
TEMBRIX_LOG=arcsolve.log "$bin/tembrix" run arcsolve --keys arcsolve.keys >arcsolve.out 2>arcsolve.err ||
  { cat arcsolve.out arcsolve.err; exit 1; }
echo "(its log, arcsolve.log)"
cat arcsolve.log

echo "== fluxgain: the response from the standard star"
"$bin/tembrix" run fluxgain --keys fluxgain.keys 2>/dev/null
echo "== fluxapply and fluxapply_rows: the object calibrated with that response"
"$bin/tembrix" run fluxapply --keys fluxapply.keys 2>/dev/null
"$bin/tembrix" run fluxapply_rows --keys fluxapply_rows.keys 2>/dev/null
"$bin/tembrix_sample" check "$sample" object_flux.fits
"$bin/tembrix_sample" check "$sample" object_rows_flux.fits

echo
echo "== report"
status=0
"$top/tools/qa/tembrix_qa" --out qa \
  --lines lines_out --line-table lines --lamp lamp --truth lamp_truth.txt \
  --arcsolve-log arcsolve.log \
  --response gain_flux --photon gain_photon --true-response response \
  --spectrum object_flux object_rows_flux --true-flux object_true >qa.out || status=$?
if [ "$status" -eq 0 ]; then
  sed '/^$/,$d' qa.out
  echo
  echo "chain and report in $((SECONDS - start)) s"
  echo "report:   $sample/qa/report.txt"
  echo "pictures: $sample/qa/*.png"
  echo "page:     $sample/qa/index.html   (open it in a browser)"
else
  cat qa.out
  echo "no pictures: tools/qa/tembrix_qa ended with status $status" >&2
  exit "$status"
fi
