"""A night's chain run by hand: the programs one after another with the
keyword files the workflow wrote, as their headers tell a user to, in a
copy of the night.  The workflow's test compares its products with
these; its benchmark times them."""

import os
import shutil
import subprocess



def by_hand(bin_dir, night_dir, scratch, qa_command=None):
    """The chain of the night in NIGHT_DIR run in SCRATCH/NAME, a copy of
    its frames and of its reduced/keys; with QA_COMMAND (a list) also the
    quality page.  Returns the copy's reduced folder; RuntimeError names a
    command that failed, with its output."""
    copy = os.path.join(scratch, os.path.basename(night_dir))
    reduced = os.path.join(copy, "reduced")
    os.makedirs(reduced)
    for name in os.listdir(night_dir):
        if name.endswith(".fits"):
            os.link(os.path.join(night_dir, name), os.path.join(copy, name))
    shutil.copytree(os.path.join(night_dir, "reduced", "keys"), os.path.join(reduced, "keys"))
    keys = sorted(os.listdir(os.path.join(reduced, "keys")))
    tembrix = os.path.join(bin_dir, "tembrix")

    os.makedirs(os.path.join(reduced, "logs"))

    def run(*command, log=None):
        result = subprocess.run(command, cwd=reduced, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"by hand in {reduced}: {' '.join(command)}: status {result.returncode}\n"
                               + result.stdout)
        if log:
            with open(os.path.join(reduced, "logs", log), "w") as f:
                f.write(result.stdout)

    # Each program's output in logs/, as the workflow keeps it (the quality
    # page reads arcsolve's).
    def program(name):
        for file in keys:
            if file == name + ".keys" or file.startswith(name + "_"):
                run(tembrix, "run", name, "--keys", os.path.join("keys", file), log=file[:-len(".keys")] + ".log")

    program("ordertrace")
    program("identify")
    # arcsolve writes its solution into a copy of identify's table.
    shutil.copyfile(os.path.join(reduced, "identified.fits"), os.path.join(reduced, "lines.fits"))
    for name in ("arcsolve", "extract", "rebin", "fluxgain", "fluxapply"):
        program(name)
    for file in keys:
        if file.startswith("fluxapply_"):
            stem = file[len("fluxapply_"):-len(".keys")]
            run(tembrix, "spectrum", "export", f"{stem}_cal.fits", "--variance", f"{stem}_cal_var.fits", "-o",
                f"{stem}_spectrum.fits")
    if qa_command:
        run(*qa_command)
    return reduced
