#!/usr/bin/env python3
"""workflow_bench.py BIN WORK: the workflow's own overhead, beside the same
steps run one after another by hand with the workflow's keyword files
(the programs, the exports and the quality page):

  by hand             the programs one after another, no workflow (the
                      quality pictures on one core and on two)
  --cores 1           the workflow one step at a time: its own cost per step
  --cores 2           the workflow on the machine's two cores
  --slurm --jobs 2    the workflow on a one-node Slurm cluster of its own
                      (tools/slurm_local.sh), where it can start (root)

on the sample night (workflow/make_night.py: flat, lamp, the standard and
two objects, 2048 x 2048 pixels), and, by hand and with --cores 2, on the
night night_bench left in WORK (4096 x 4096 pixels, 70 orders, the
standard and 20 objects) when it is there.  Each workflow run starts from
the raw frames (no reduced folder, no Snakemake record); on the sample
night each figure is the better of two runs."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(REPO, "workflow"))
sys.path.insert(0, os.path.join(REPO, "workflow", "tests"))
import night as nightlib  # noqa: E402
import steps  # noqa: E402
from make_night import keyword as read_keyword  # noqa: E402
from by_hand import by_hand  # noqa: E402

SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
CLUSTER = os.path.join(REPO, "tools", "slurm_local.sh")
QA_TOOL = os.path.join(REPO, "tools", "qa", "tembrix_qa")


def fresh(work, night_dir):
    shutil.rmtree(os.path.join(night_dir, nightlib.REDUCED), ignore_errors=True)
    shutil.rmtree(os.path.join(work, ".snakemake"), ignore_errors=True)


def workflow(work, night_dir, bin_dir, options, env=None):
    """Seconds of one workflow run from the raw frames, and its steps."""
    fresh(work, night_dir)
    command = ["snakemake", "-s", SNAKEFILE, "--config", f"nights={night_dir}", f"bin={bin_dir}", *options]
    started = time.monotonic()
    result = subprocess.run(command, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    seconds = time.monotonic() - started
    if result.returncode != 0:
        print(result.stdout[-4000:], file=sys.stderr)
        raise SystemExit(f"workflow_bench: snakemake {' '.join(options)} failed")
    done = re.findall(r"(\d+) of \d+ steps \(100%\) done", result.stdout)
    return seconds, int(done[-1]) - 1 if done else 0  # less the rule all


def slurm(work, night_dir, bin_dir):
    """The Slurm run's seconds and steps, or None with the reason."""
    if os.geteuid() != 0 or not shutil.which("slurmctld"):
        return None, "needs root and slurm-wlm"
    # munged runs as munge and keeps its socket in the cluster's folder:
    # one that munge can enter, whatever the benchmark's own folder.
    folder = tempfile.mkdtemp(prefix="workflow_bench_cluster_")
    os.chmod(folder, 0o755)
    env = dict(os.environ, TEMBRIX_SLURM_DIR=os.path.join(folder, "cluster"), TEMBRIX_SLURM_PORT="17201")
    started = subprocess.run([CLUSTER, "start"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if started.returncode != 0:
        shutil.rmtree(folder, ignore_errors=True)
        return None, "the cluster did not start: " + started.stderr.strip().splitlines()[-1]
    try:
        for line in started.stdout.splitlines():
            if line.startswith("export SLURM_CONF="):
                env["SLURM_CONF"] = line.split("=", 1)[1]
        env.setdefault("USER", "root")
        return workflow(work, night_dir, bin_dir, ["--slurm", "--jobs", "2", "--default-resources",
                                                   "slurm_partition=local", "--max-status-checks-per-second", "1"],
                        env), None
    finally:
        subprocess.run([CLUSTER, "stop"], env=env)
        shutil.rmtree(folder, ignore_errors=True)


def by_hand_seconds(bin_dir, night_dir, scratch, jobs):
    """The night by hand, its quality pictures drawn by jobs processes, as
    the workflow run it is set against draws them."""
    qa = [QA_TOOL] + steps.qa_arguments(nightlib.load(night_dir)) + ["--jobs", str(jobs)]
    started = time.monotonic()
    by_hand(bin_dir, night_dir, scratch, qa)
    return time.monotonic() - started


def bench_night(work, frames):
    """night_bench's night (in FRAMES) as a night folder under WORK, its
    frames linked; None when night_bench left no night there."""
    objects = sorted(f for f in os.listdir(frames) if re.fullmatch(r"object_\d\d\.fits", f))
    if not objects or not os.path.exists(os.path.join(frames, "identify.keys")):
        return None
    night_dir = os.path.join(work, "night_bench")
    os.makedirs(night_dir)
    names = {"flat.fits": "flat.fits", "lamp.fits": "lamp.fits", "thar.fits": "thar.fits", "star_raw.fits": "std.fits",
             "star_flux.fits": "stdflux.fits", "extinction.fits": "extinct.fits"}
    names.update({o: o for o in objects})
    for src, dst in names.items():
        os.link(os.path.join(frames, src), os.path.join(night_dir, dst))
    keys = os.path.join(frames, "identify.keys")
    with open(os.path.join(night_dir, "night.yaml"), "w") as f:
        f.write(f"instrument: {{gain: 2, ron: 4, order1: {read_keyword(os.path.join(frames, 'trace.keys'), 'ORDER1')}, "
                f"order_step: 1, mlambda: {read_keyword(keys, 'MLAMBDA')}, "
                f"dispersion: {read_keyword(keys, 'DISPERSION')}, wstep: 0.04}}\n"
                "catalogue: thar.fits\nextinction: {table: extinct.fits, column: EXTINCTION}\n"
                "flat: flat.fits\nlamp: lamp.fits\nstandard: {frame: std.fits, flux: stdflux.fits}\nobjects:\n")
        f.writelines(f"  - {o}\n" for o in objects)
    return night_dir


def main(argv):
    if len(argv) != 2:
        print("usage: workflow_bench.py BIN WORK", file=sys.stderr)
        return 2
    bin_dir, frames = (os.path.abspath(a) for a in argv)
    if not shutil.which("snakemake"):
        print("workflow benchmark: skipped, no snakemake (tools/bootstrap.sh installs it)")
        return 0
    work = os.path.join(frames, "workflow")
    night_dir = os.path.join(work, "sample")
    os.makedirs(work)
    subprocess.run([sys.executable, os.path.join(REPO, "workflow", "make_night.py"), night_dir, "--objects", "obj",
                    "faint", "--bin", bin_dir], check=True, stdout=subprocess.DEVNULL)
    os.environ["MPLBACKEND"] = "Agg"

    # The sample night is short and the machine shared: the better of two
    # runs of each.
    one, count = min(workflow(work, night_dir, bin_dir, ["--cores", "1"]) for _ in range(2))
    two, _ = min(workflow(work, night_dir, bin_dir, ["--cores", "2"]) for _ in range(2))
    hand_one = min(by_hand_seconds(bin_dir, night_dir, os.path.join(work, f"by_hand_1_{k}"), 1) for k in range(2))
    hand = min(by_hand_seconds(bin_dir, night_dir, os.path.join(work, f"by_hand_2_{k}"), 2) for k in range(2))
    (cluster, reason) = slurm(work, night_dir, bin_dir)

    print(f"\nthe workflow on the sample night (2048 x 2048; flat, lamp, standard, 2 objects: {count} steps), "
          "wall seconds:")
    print(f"  by hand, pictures on one core         {hand_one:7.1f}")
    print(f"  by hand, pictures on two cores        {hand:7.1f}")
    print(f"  workflow --cores 1                    {one:7.1f}   own overhead {one - hand_one:6.1f} s, "
          f"{(one - hand_one) / count:.2f} s per step")
    print(f"  workflow --cores 2                    {two:7.1f}   against by hand {two - hand:+6.1f} s "
          f"(two steps at a time)")
    if cluster:
        seconds, _ = cluster
        print(f"  workflow --slurm --jobs 2             {seconds:7.1f}   against by hand {seconds - hand:+6.1f} s, "
              f"{(seconds - hand) / count * 2:.1f} s per step (two at a time)")
    else:
        print(f"  workflow --slurm: not run ({reason})")

    big = bench_night(work, frames)
    if big is None:
        print("night_bench's night: not in the work folder (bench/run.sh runs night_bench first)")
        return 0
    two, count = workflow(work, big, bin_dir, ["--cores", "2"])
    hand = by_hand_seconds(bin_dir, big, os.path.join(work, "by_hand_big"), 2)
    print(f"\nthe workflow on night_bench's night (4096 x 4096, 70 orders; flat, lamp, standard, 20 objects: "
          f"{count} steps), wall seconds:")
    print(f"  by hand, pictures on two cores        {hand:7.1f}")
    print(f"  workflow --cores 2                    {two:7.1f}   against by hand {two - hand:+6.1f} s "
          f"(two steps at a time)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
