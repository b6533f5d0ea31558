#!/usr/bin/env bash
# chain.sh BIN_DIR [DIR]: the night's chain on the sample's raw frames in DIR
# (default: the current folder), from the flat and the lamp to the
# calibrated object and its export:
#
#   ordertrace  the orders on the flat                      -> orders
#   identify    the lamp's lines, found in the lamp itself  -> identified (arcsolve's line table)
#   arcsolve    the lamp's wavelength solution              -> coef_2D, coef_3D in identified
#   extract     star, object, faint copy (optimal and sum)  -> NAME_ext, faint_sum (+ _var); object_model
#   rebin       each onto 0.04 A, at its own slit offset    -> NAME_rebin (+ _var); object_rebin2d with coef_2D
#   fluxgain    the standard star's response                -> response_star, photon_star
#   fluxapply   the object and the faint copy               -> object_cal, object_cal2d, faint_cal, faint_sum_cal (+ _var)
#   tembrix barycorr --write  the object's barycentric correction, from its header cards -> BARYCORR in object_cal
#   merge       the object's orders in one spectrum, at the barycentre -> object_merged (+ _var)
#   tembrix spectrum export, multispec export               -> object_spectrum.fits, object_merged_spectrum.fits,
#                                                              object_multispec.fits
#
# The keyword files it runs with (rebin.keys, fluxgain_star.keys,
# fluxapply_object.keys, merge.keys) are written beside the frames; exposure times, air
# masses, gain and read noise come from the sample's truth (raw_truth.txt),
# as an observer takes them from the frames' headers.  Every program's
# lasting lines go to chain.log (arcsolve's also to arcsolve.log); one line
# per step is printed.  The demo (tools/demo.sh) and the chain's test run
# this script; tools/sample/chain_figures.h measures what it wrote.
set -euo pipefail
bin=$(cd "$1" && pwd)
cd "${2:-.}"
tembrix="$bin/tembrix"
rm -f chain.log arcsolve.log

truth() {  # NAME: the value of a "NAME value" line of raw_truth.txt
  awk -v k="$1" '$1 == k { print $2; exit }' raw_truth.txt
}
exposure() {  # FRAME FIELD: field 3 exposure time, 4 air mass of a "frame" line
  awk -v f="$1" -v c="$2" '$1 == "frame" && $2 == f { printf "%.10g\n", $c; exit }' raw_truth.txt
}
gain=$(truth gain)

# run WHAT PROGRAM ARGS...: the program through tembrix, everything logged;
# its last lasting line printed, or WHAT when it prints none but its name;
# a failure shows its messages and stops.
run() {
  local what=$1 program=$2
  shift 2
  local out last
  if ! out=$(TEMBRIX_LOG=chain.log "$tembrix" run "$program" "$@" 2>&1); then
    echo "$program failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  last=$(printf '%s\n' "$out" | tail -n 1)
  [ "$last" = "$program" ] && last=$what
  printf '  %-10s %s\n' "$program" "$last"
}

cat >rebin.keys <<EOF
IN_T = identified     # arcsolve's line table, with coef_2D and coef_3D
WSTEP = 0.04          # A, about a pixel of the middle orders
EOF
cat >fluxgain_star.keys <<EOF
IN_S = star_rebin
IN_F = star_flux
IN_E = extinction
IN_COL = EXTINCTION
OUT_F = response_star
OUT_P = photon_star
INPUTI = 9
INPUTR = $(exposure star_raw 4), $gain, 500000, $(exposure star_raw 3)    # air mass, gain, area (cm2), exposure (s)
EOF
cat >fluxapply_object.keys <<EOF
IN_S = object_rebin
IN_V = object_rebin_var
IN_F = response_star
IN_E = extinction
IN_COL = EXTINCTION
OUT_S = object_cal
OUT_V = object_cal_var
INPUTR = $(exposure object_raw 4), $gain, 0, $(exposure object_raw 3)    # air mass, gain, -, exposure (s)
EOF
cat >merge.keys <<EOF
IN_S = object_cal
IN_V = object_cal_var
OUT_S = object_merged
OUT_V = object_merged_var
BARY = yes            # BARYCORR, which tembrix barycorr --write stores
EOF

run "" ordertrace --keys ordertrace.keys
run "" identify --keys identify.keys
# The sample's arcsolve keywords, with identify's table for the one made by
# hand (lines, which stays as it was).
if ! TEMBRIX_LOG=arcsolve.log "$tembrix" run arcsolve --keys arcsolve.keys IN_T=identified \
  >arcsolve.out 2>arcsolve.err; then
  echo "arcsolve failed:" >&2
  cat arcsolve.out arcsolve.err >&2
  exit 1
fi
cat arcsolve.log >>chain.log
printf '  %-10s %s\n' arcsolve "$(grep -v '^$' arcsolve.out | tail -n 1)"
run "" extract --keys extract.keys IN_S=star_raw OUT_S=star_ext OUT_V=star_ext_var
# The object's model of the raw frame too, for the picture of its residuals.
run "" extract --keys extract.keys IN_S=object_raw OUT_S=object_ext OUT_V=object_ext_var OUT_M=object_model
run "" extract --keys extract.keys IN_S=faint_raw OUT_S=faint_ext OUT_V=faint_ext_var
run "" extract --keys extract.keys IN_S=faint_raw OUT_S=faint_sum OUT_V=faint_sum_var METHOD=sum
for frame in star_ext object_ext faint_ext faint_sum; do
  run "" rebin --keys rebin.keys IN_S=$frame IN_V=${frame}_var OUT_S=${frame%_ext}_rebin OUT_V=${frame%_ext}_rebin_var
done
run "" rebin --keys rebin.keys IN_S=object_ext IN_V=object_ext_var OUT_S=object_rebin2d OUT_V=object_rebin2d_var \
  SOLUTION=2D
run "the standard star's response from star_rebin: response_star, photon_star" fluxgain --keys fluxgain_star.keys
run "object_rebin calibrated: object_cal" fluxapply --keys fluxapply_object.keys
run "object_rebin2d calibrated: object_cal2d" fluxapply --keys fluxapply_object.keys IN_S=object_rebin2d IN_V=object_rebin2d_var OUT_S=object_cal2d \
  OUT_V=object_cal2d_var
faint_inputr="$(exposure faint_raw 4), $gain, 0, $(exposure faint_raw 3)"
for frame in faint faint_sum; do
  run "${frame}_rebin calibrated: ${frame}_cal" fluxapply --keys fluxapply_object.keys IN_S=${frame}_rebin IN_V=${frame}_rebin_var OUT_S=${frame}_cal \
    OUT_V=${frame}_cal_var "INPUTR=$faint_inputr"
done
# The barycentric correction from the frame's own cards (DATE-OBS, EXPTIME,
# RA, DEC, the site), which every step carried from the raw frame.
line=$("$tembrix" barycorr object_cal --write)
printf '  %-10s %s\n' barycorr "$line"
run "" merge --keys merge.keys
line=$("$tembrix" spectrum export object_cal --variance object_cal_var -o object_spectrum.fits)
printf '  %-10s %s\n' export "$line"
line=$("$tembrix" spectrum export object_merged --variance object_merged_var -o object_merged_spectrum.fits)
printf '  %-10s %s\n' export "$line"
line=$("$tembrix" multispec export object_cal -o object_multispec.fits)
printf '  %-10s %s\n' export "$line"
