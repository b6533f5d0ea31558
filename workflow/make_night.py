#!/usr/bin/env python3
"""make_night.py NIGHT [--seed N] [--objects obj faint] [--in-yaml] [--bin BIN]

Writes a generated night into the folder NIGHT for the workflow: the raw
frames of tembrix_sample (flat.fits, lamp.fits, the standard Feige 34 as
std.fits, the object as obj.fits and its faint copy as faint.fits), the
catalogue thar.fits, the standard's flux table stdflux.fits, the
extinction table extinct.fits, and night.yaml with the spectrograph's
settings from the sample's truth.

--seed N     the sample's seed: nights of other seeds differ in every
             frame's noise and cosmic rays
--objects    the objects of the night, of obj and faint (default: obj)
--in-yaml    the objects' air mass and exposure time written into
             night.yaml (by default they come from the frames' headers)
--bin BIN    the folder of tembrix_sample (default: the build's bin)
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fitsfile import read_header  # noqa: E402

# The sample's files and their names in the night.
FILES = {"flat.fits": "flat.fits", "lamp.fits": "lamp.fits", "thar.fits": "thar.fits",
         "star_raw.fits": "std.fits", "star_flux.fits": "stdflux.fits", "extinction.fits": "extinct.fits",
         "object_raw.fits": "obj.fits", "faint_raw.fits": "faint.fits"}
OBJECTS = {"obj": "obj.fits", "faint": "faint.fits"}
WSTEP = 0.04  # angstrom: the sample's flux sample is rebinned to this step


def keyword(path, name):
    with open(path, encoding="utf-8") as f:
        for line in f:
            k, _, v = line.partition("=")
            if k.strip() == name:
                return v.split("#")[0].strip()
    raise SystemExit(f"make_night: {path} has no {name}")


def truth(path, name):
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words and words[0] == name:
                return words[1:]
    raise SystemExit(f"make_night: {path} has no {name}")


def night_yaml(sample, folder, objects, in_yaml):
    raw = os.path.join(sample, "raw_truth.txt")
    keys = os.path.join(sample, "identify.keys")
    lines = [
        "# A generated night (workflow/make_night.py): the spectrograph's true settings.",
        f"instrument: {{gain: {truth(raw, 'gain')[0]}, ron: {truth(raw, 'read_noise')[0]}, "
        f"order1: {truth(raw, 'first_order')[0]}, order_step: 1, mlambda: {keyword(keys, 'MLAMBDA')}, "
        f"dispersion: {keyword(keys, 'DISPERSION')}, wstep: {WSTEP}, orders: {truth(raw, 'orders')[0]}}}",
        "catalogue: thar.fits",
        "extinction: {table: extinct.fits, column: EXTINCTION}",
        "flat: flat.fits",
        "lamp: lamp.fits",
        "standard: {frame: std.fits, flux: stdflux.fits}",
        "objects:",
    ]
    for name in objects:
        frame = OBJECTS[name]
        if in_yaml:
            h = read_header(os.path.join(folder, frame))
            lines.append(f"  - {{frame: {frame}, airmass: {h['AIRMASS']}, exptime: {h['EXPTIME']}}}")
        else:
            lines.append(f"  - {frame}")
    with open(os.path.join(folder, "night.yaml"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(prog="make_night.py", description=__doc__.split("\n\n")[1])
    p.add_argument("night")
    p.add_argument("--seed", type=int)
    p.add_argument("--objects", nargs="+", choices=sorted(OBJECTS), default=["obj"])
    p.add_argument("--in-yaml", action="store_true")
    p.add_argument("--bin", default=os.path.join(top, "build", "bin"))
    a = p.parse_args(argv)
    os.makedirs(a.night, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=a.night) as sample:
        command = [os.path.join(a.bin, "tembrix_sample"), "make", sample]
        if a.seed is not None:
            command += ["--seed", str(a.seed)]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        for src, dst in FILES.items():
            if re.sub(r"\.fits$", "", dst) in OBJECTS and re.sub(r"\.fits$", "", dst) not in a.objects:
                continue
            shutil.move(os.path.join(sample, src), os.path.join(a.night, dst))
        night_yaml(sample, a.night, a.objects, a.in_yaml)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
