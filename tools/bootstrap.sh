#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the suite.
set -euo pipefail

# The quality pictures (tools/qa) need Debian's Python 3 with numpy,
# matplotlib and astropy; tembrix barycorr needs ERFA (liberfa-dev), and
# its test compares it with astropy; the test of tembrix spectrum export
# reads its tables with specutils; the workflow (workflow/) reads each
# night's night.yaml with Python's yaml module.  The environment inflates
# gzip inputs with zlib (zlib1g-dev).
packages=(g++ cmake make ninja-build ccache pkg-config libcfitsio-dev zlib1g-dev libgtest-dev fitsverify liberfa-dev
          python3 python3-numpy python3-matplotlib python3-astropy python3-specutils python3-yaml)
# The workflow runs on Snakemake, locally or on the one-node Slurm cluster
# of tools/slurm_local.sh.  These come without Debian's recommendations:
# Snakemake's alone are some 180 packages (cwltool, cloud storage clients,
# GDAL, ImageMagick) that neither uses.
lean_packages=(snakemake slurm-wlm munge)

# Those of the packages given that are not installed.
missing() {
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || echo "$p"
  done
}
mapfile -t missing_packages < <(missing "${packages[@]}")
mapfile -t missing_lean < <(missing "${lean_packages[@]}")
[ ${#missing_packages[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
all_missing=("${missing_packages[@]}" "${missing_lean[@]}")
echo "installing: ${all_missing[*]}"
$sudo apt-get update
if [ ${#missing_packages[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing_packages[@]}"
fi
if [ ${#missing_lean[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing_lean[@]}"
fi
