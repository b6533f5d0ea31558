#!/usr/bin/env bash
# python.sh SCRIPT [ARGS...]: runs SCRIPT with the first Python 3 that has
# numpy, matplotlib and astropy: $TEMBRIX_PYTHON, then Debian's
# /usr/bin/python3 (where python3-numpy, python3-matplotlib and
# python3-astropy install), then python3 on PATH.  Without one it says
# what to install and exits with status 77, which ctest takes as a skip.
set -u
# Nothing is written beside the scripts (no __pycache__ in the source tree).
export PYTHONDONTWRITEBYTECODE=1
modules="import numpy, matplotlib, astropy"
for python in ${TEMBRIX_PYTHON:+"$TEMBRIX_PYTHON"} /usr/bin/python3 python3; do
  if command -v "$python" >/dev/null 2>&1 && "$python" -c "$modules" >/dev/null 2>&1; then
    exec "$python" "$@"
  fi
done
echo "tembrix_qa: no Python 3 with numpy, matplotlib and astropy;" \
     "install python3-numpy python3-matplotlib python3-astropy (tools/bootstrap.sh does)" >&2
exit 77
