#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the suite.
set -euo pipefail

# The quality pictures (tools/qa) need Debian's Python 3 with numpy,
# matplotlib and astropy; tembrix barycorr needs ERFA (liberfa-dev), and
# its test compares it with astropy; the test of tembrix spectrum export
# reads its tables with specutils.
packages=(g++ cmake make ninja-build ccache pkg-config libcfitsio-dev libgtest-dev fitsverify liberfa-dev
          python3 python3-numpy python3-matplotlib python3-astropy python3-specutils)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
