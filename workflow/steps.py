#!/usr/bin/env python3
"""One step of a night, as the workflow's jobs run it:

  steps.py run NIGHT STEP [FRAME] --bin BIN --log LOG [--qa TOOL]
  steps.py check NIGHT --bin BIN     (a night whose settings fail)

Notes.
1. A step writes its keyword file into NIGHT/reduced/keys/ just before it
   runs its program there through `tembrix run`, so that the file holds
   what that run used; keyword files are never edited by hand.
2. A step's record is its log (NIGHT/reduced/logs/STEP[_FRAME].log: the
   folder, the Slurm job if any, the command, the program's output and its
   exit status) and one line in the night's log (NIGHT/reduced/night.log):
   done, or FAILED with the program's message.  The run's summary is made
   from those lines.
"""

import datetime
import os
import shlex
import subprocess
import sys

# Nothing is written beside the sources.
sys.dont_write_bytecode = True

import keyfiles  # noqa: E402
from night import (IDENTIFIED, LINES, LINES_OUT, NIGHT_LOG, ORDERS, PER_FRAME, PHOTON,  # noqa: E402
                   REDUCED, RESPONSE, STEPS, NightError, load, product)


def _now():
    return datetime.datetime.now().replace(microsecond=0).isoformat()


def record(night_folder, line):
    """Appends LINE, with the time, to the night's log."""
    reduced = os.path.join(night_folder, REDUCED)
    os.makedirs(reduced, exist_ok=True)
    with open(os.path.join(reduced, NIGHT_LOG), "a", encoding="utf-8") as f:
        f.write(f"{_now()} {line}\n")


def failures_since(night_folder, since):
    """The FAILED lines of the night's log written at or after SINCE (a
    datetime), without their time."""
    found = []
    try:
        with open(os.path.join(night_folder, REDUCED, NIGHT_LOG), encoding="utf-8") as f:
            for line in f:
                stamp, _, rest = line.rstrip("\n").partition(" ")
                try:
                    when = datetime.datetime.fromisoformat(stamp)
                except ValueError:
                    continue
                if when >= since and ": FAILED" in rest:
                    found.append(rest)
    except FileNotFoundError:
        pass
    return found


def _message(status, out, err):
    """What a failed command said: its standard error's lines (the refusal,
    or the toolkit's three), with an 'Error' line of its output."""
    lines = [l.strip() for l in err.splitlines() if l.strip()]
    lines = [l for l in out.splitlines() if l.startswith("Error")] + lines
    if status < 0:
        lines.append(f"ended by signal {-status}")
    return " / ".join(lines) if lines else f"exit status {status}"


def run_logged(command, cwd, log, label, night_folder, env=None):
    """Runs COMMAND in CWD (with ENV), its output and status into LOG, and
    records the outcome in the night's log; returns the exit status."""
    with open(log, "w", encoding="utf-8") as f:
        job = os.environ.get("SLURM_JOB_ID")
        f.write(f"# {_now()} in {cwd}{f' (Slurm job {job})' if job else ''}:\n# {shlex.join(command)}\n")
        f.flush()
        result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, errors="replace")
        f.write(result.stdout)
        f.write(result.stderr)
        f.write(f"# exit status {result.returncode}\n")
    if result.returncode == 0:
        record(night_folder, f"{label}: done")
    else:
        message = _message(result.returncode, result.stdout, result.stderr)
        line = f"{label}: FAILED, status {result.returncode}: {message}"
        record(night_folder, f"{line} (log: {log})")
        # Snakemake shows it beside the failed job.
        print(line, file=sys.stderr)
    return result.returncode


def run_step(folder, step, stem, bin_dir, log, qa_tool=None, qa_pictures=True, qa_jobs=1):
    """One step of the night in FOLDER: its keyword file written, its
    program run in the reduced folder; the exit status."""
    label = f"{step} {stem}" if stem else step
    try:
        night = load(folder, bin_dir)
        if stem is not None:
            night.frame(stem)
        tembrix = os.path.join(bin_dir, "tembrix")
        os.makedirs(os.path.join(night.reduced, "keys"), exist_ok=True)
        if step == "export":
            command = [tembrix, "spectrum", "export", product(stem, "cal"), "--variance",
                       product(stem, "cal_var"), "-o", product(stem, "spectrum")]
        elif step == "qa":
            command = [qa_tool] + qa_arguments(night) + (["--jobs", str(qa_jobs)] if qa_pictures else ["--no-pictures"])
        else:
            layout = None
            if step == "arcsolve":
                layout = keyfiles.order_table_layout(night)
                # arcsolve writes its solution into its line table: a copy,
                # so that identify's output stays as identify wrote it.
                with open(night.out(IDENTIFIED), "rb") as src, open(night.out(LINES), "wb") as dst:
                    dst.write(src.read())
            keys = keyfiles.keys_path(night, step, stem)
            with open(keys, "w", encoding="utf-8") as f:
                f.write(keyfiles.keyword_file(night, step, stem, layout))
            command = [tembrix, "run", step, "--keys", os.path.relpath(keys, night.reduced)]
    except (NightError, KeyError, OSError) as e:
        message = str(e).replace("\n", " / ")
        os.makedirs(os.path.dirname(os.path.abspath(log)), exist_ok=True)
        with open(log, "w", encoding="utf-8") as f:
            f.write(f"{message}\n")
        record(folder, f"{label}: FAILED: {message}")
        print(f"{label}: FAILED: {message}", file=sys.stderr)
        return 2
    # The pictures are drawn without a display.
    env = dict(os.environ, MPLBACKEND="Agg") if step == "qa" else None
    return run_logged(command, night.reduced, os.path.abspath(log), label, folder, env)


def qa_arguments(night):
    """tembrix_qa's arguments on the night's outputs, run in its reduced
    folder."""
    args = ["--out", "qa", "--orders", ORDERS, "--flat", night.relative(night.flat.path),
            "--lines", LINES_OUT, "--line-table", LINES, "--lamp",
            night.relative(night.lamp.path), "--identified", IDENTIFIED,
            "--arcsolve-log", os.path.join("logs", "arcsolve.log"), "--response", RESPONSE]
    if night.instrument["area"] > 0:
        args += ["--photon", PHOTON]
    # The orders the instrument puts on the frame, when the night says: the
    # QA page then judges the count ordertrace found.
    if night.instrument.get("orders") is not None:
        args += ["--expected-orders", str(night.instrument["orders"])]
    # The extracted frames, for the verdict on orders without signal.
    args += ["--extracted"] + [product(f.stem, "ext") for f in night.frames()]
    return args + ["--spectrum"] + [product(f.stem, "cal") for f in night.objects]


def check_night(folder, bin_dir):
    """The settings of the night in FOLDER checked again: their problems
    recorded in its log; the exit status."""
    try:
        load(folder, bin_dir)
    except NightError as e:
        for line in str(e).splitlines():
            record(folder, f"settings: FAILED: {line}")
        print(str(e), file=sys.stderr)
        return 2
    return 0


def main(argv):
    import argparse
    p = argparse.ArgumentParser(prog="steps.py", description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("run", help="one step of a night's chain")
    s.add_argument("night")
    s.add_argument("step", choices=STEPS)
    s.add_argument("frame", nargs="?", help="the stem of the frame, for the steps of one frame")
    s.add_argument("--bin", required=True, help="the folder of tembrix")
    s.add_argument("--log", required=True)
    s.add_argument("--qa", help="tools/qa/tembrix_qa, for the qa step")
    s.add_argument("--qa-verdicts-only", action="store_true", help="the qa step without its pictures")
    s.add_argument("--qa-jobs", type=int, default=1, help="processes that draw the qa step's pictures")
    c = sub.add_parser("check", help="check a night's settings")
    c.add_argument("night")
    c.add_argument("--bin", required=True, help="the folder of tembrix")
    a = p.parse_args(argv)
    if a.command == "run":
        if (a.step in PER_FRAME) != (a.frame is not None):
            p.error(f"{a.step}: {'a frame is needed' if a.step in PER_FRAME else 'takes no frame'}")
        return run_step(a.night, a.step, a.frame, a.bin, a.log, a.qa, not a.qa_verdicts_only, a.qa_jobs)
    return check_night(a.night, a.bin)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
