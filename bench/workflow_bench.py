#!/usr/bin/env python3
"""workflow_bench.py BIN WORK: the workflow's own overhead on the sample
night (workflow/make_night.py: flat, lamp, the standard and two objects,
2048 x 2048 pixels), beside the same steps run one after another by hand
with the workflow's keyword files (the programs, the exports and the
quality page):

  by hand             the programs one after another, no workflow
  --cores 1           the workflow one step at a time: its own cost per step
  --cores 2           the workflow on the machine's two cores
  --slurm --jobs 2    the workflow on a one-node Slurm cluster of its own
                      (tools/slurm_local.sh), where it can start (root)

Each workflow run starts from the raw frames (no reduced folder, no
Snakemake record)."""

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


def main(argv):
    if len(argv) != 2:
        print("usage: workflow_bench.py BIN WORK", file=sys.stderr)
        return 2
    bin_dir, work = (os.path.abspath(a) for a in argv)
    if not shutil.which("snakemake"):
        print("workflow benchmark: skipped, no snakemake (tools/bootstrap.sh installs it)")
        return 0
    work = os.path.join(work, "workflow")
    night_dir = os.path.join(work, "sample")
    os.makedirs(work)
    subprocess.run([sys.executable, os.path.join(REPO, "workflow", "make_night.py"), night_dir, "--objects", "obj",
                    "faint", "--bin", bin_dir], check=True)
    os.environ["MPLBACKEND"] = "Agg"

    one, count = workflow(work, night_dir, bin_dir, ["--cores", "1"])
    two, _ = workflow(work, night_dir, bin_dir, ["--cores", "2"])
    qa = [QA_TOOL] + steps.qa_arguments(nightlib.load(night_dir))
    started = time.monotonic()
    by_hand(bin_dir, night_dir, os.path.join(work, "by_hand"), qa)
    hand = time.monotonic() - started
    (cluster, reason) = slurm(work, night_dir, bin_dir)

    print(f"workflow on the sample night (flat, lamp, standard, 2 objects; {count} steps), wall seconds:")
    print(f"  programs one after another, by hand   {hand:7.1f}")
    print(f"  workflow --cores 1                    {one:7.1f}   own overhead {one - hand:6.1f} s, "
          f"{(one - hand) / count:.2f} s per step")
    print(f"  workflow --cores 2                    {two:7.1f}   against by hand {two - hand:+6.1f} s "
          f"(two steps at a time)")
    if cluster:
        seconds, _ = cluster
        print(f"  workflow --slurm --jobs 2             {seconds:7.1f}   against by hand {seconds - hand:+6.1f} s, "
              f"{(seconds - hand) / count * 2:.1f} s per step and job slot")
    else:
        print(f"  workflow --slurm: not run ({reason})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
