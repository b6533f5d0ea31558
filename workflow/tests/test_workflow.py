#!/usr/bin/env python3
"""The workflow end to end on two generated nights (workflow/make_night.py:
a of seed 11 with one object whose air mass and exposure time come from
its header, b of seed 12 with two objects whose night.yaml gives them):

  test_workflow.py local BIN   with --cores 2, beside four nights that
                               fail (a setting missing, a night.yaml that
                               does not parse, a missing frame, identify's
                               refusal): the good nights finish, each bad
                               one is reported with its message; every
                               product is bit-identical to the programs run
                               by hand with the workflow's keyword files; a
                               second run does nothing; a changed setting
                               (b's wstep) would run again the steps that use
                               it and what follows them; touching a's lamp
                               runs again a's lamp steps and what follows
                               them, and nothing of b
  test_workflow.py slurm BIN   the same two nights with --slurm on a
                               one-node cluster of the test's own
                               (tools/slurm_local.sh): each step a Slurm job
                               of its own, the products bit-identical to the
                               programs run by hand

Exits 77 (skipped), saying why, without snakemake, or for slurm where the
cluster cannot run here.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from by_hand import by_hand

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
MAKE_NIGHT = os.path.join(REPO, "workflow", "make_night.py")
CLUSTER = os.path.join(REPO, "tools", "slurm_local.sh")

# The good nights: (name, make_night.py's options, their objects).
NIGHTS = [("a", ["--seed", "11"], ["obj"]),
          ("b", ["--seed", "12", "--objects", "obj", "faint", "--in-yaml"], ["obj", "faint"])]


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(77)


def fail(message, output=None):
    if output:
        print(output[-6000:], file=sys.stderr)
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def make_nights(bin_dir, folder):
    """The good nights, made side by side."""
    jobs = [subprocess.Popen([sys.executable, MAKE_NIGHT, os.path.join(folder, name), "--bin", bin_dir] + options)
            for name, options, _ in NIGHTS]
    if any(job.wait() != 0 for job in jobs):
        fail("make_night.py failed")


def snakemake(work, nights, bin_dir, *options, timeout=600):
    """Runs the workflow in WORK; (exit status, everything it printed)."""
    # The quality page's verdicts without its pictures: they take most of a
    # run's time and have tests of their own (tools/qa).
    command = ["snakemake", "-s", SNAKEFILE, "--config", f"nights={nights}", f"bin={bin_dir}", "qa=verdicts",
               "--keep-going",
               *options]
    started = time.time()
    result = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout)
    print(f"snakemake {' '.join(options)}: status {result.returncode} in {time.time() - started:.0f} s")
    return result.returncode, result.stdout


def summary(output):
    """The run's summary: the lines from "nights in" on."""
    lines = output.splitlines()
    starts = [k for k, line in enumerate(lines) if line.startswith("nights in ")]
    return lines[starts[-1] + 1:] if starts else []


def same_as_by_hand(bin_dir, nights, scratch):
    """Every FITS file of each night's reduced folder bit-identical to the
    same file made by hand."""
    for name, _, objects in NIGHTS:
        night_dir = os.path.join(nights, name)
        try:
            hand = by_hand(bin_dir, night_dir, scratch)
        except RuntimeError as e:
            fail(str(e))
        made = sorted(f for f in os.listdir(hand) if f.endswith(".fits"))
        for stem in objects:
            for product in (f"{stem}_cal.fits", f"{stem}_cal_var.fits", f"{stem}_spectrum.fits"):
                if product not in made:
                    fail(f"{name}: the run by hand made no {product}")
        for f in made:
            with open(os.path.join(hand, f), "rb") as x, open(os.path.join(night_dir, "reduced", f), "rb") as y:
                if x.read() != y.read():
                    fail(f"{name}: reduced/{f} differs from the programs run by hand with its keyword files")
        print(f"{name}: {len(made)} products bit-identical to the programs run by hand")


def mtimes(nights):
    """Every file under the nights' reduced folders: its modification time."""
    found = {}
    for name, _, _ in NIGHTS:
        top = os.path.join(nights, name, "reduced")
        for folder, _, files in os.walk(top):
            for f in files:
                path = os.path.join(folder, f)
                found[os.path.relpath(path, nights)] = os.stat(path).st_mtime_ns
    return found


def planned_jobs(output, nights):
    """The jobs a dry run lists, as (rule, night, frame or None)."""
    jobs, rule = set(), None
    for line in output.splitlines():
        m = re.match(r"(?:local)?rule (\w+):$", line)
        if m:
            rule = m.group(1)
            if rule == "all":
                rule = None
            continue
        m = re.match(r"\s+wildcards: night=([^,]+)(?:, frame=(\S+))?$", line)
        if m and rule:
            jobs.add((rule, os.path.relpath(m.group(1), nights), m.group(2)))
            rule = None
    return jobs


# ------------------------------------------------------------------- local --

BAD_NIGHTS = [
    # (name, change to a's night.yaml, the message the summary and the night's log give)
    ("c", (", wstep: 0.04", ""), "settings: FAILED: night.yaml: instrument.wstep: missing"),
    # The instrument's mapping left open: the parser stops at the next line.
    ("d", ("orders: 36}", "orders: 36"),
     "settings: FAILED: night.yaml: does not parse: line 3, column 10: expected ',' or '}', but got ':'"),
    ("e", ("  - obj.fits", "  - obj2.fits"),
     "settings: FAILED: night.yaml: objects[1].frame: obj2.fits: no such file in {dir}"),
    # 5.6e5 against the true 533000: no vote of identify stands out.
    ("f", ("mlambda: 533000", "mlambda: 5.6e5"),
     "identify: FAILED, status 2: identify: ../lamp.fits: no vote stands out"),
]


def make_bad_nights(nights):
    good = os.path.join(nights, "a")
    with open(os.path.join(good, "night.yaml")) as f:
        text = f.read()
    for name, (old, new), _ in BAD_NIGHTS:
        folder = os.path.join(nights, name)
        os.makedirs(folder)
        for f in os.listdir(good):
            if f.endswith(".fits"):
                shutil.copy2(os.path.join(good, f), os.path.join(folder, f))
        if old not in text:
            fail(f"night {name}: a's night.yaml has no {old!r} to change")
        with open(os.path.join(folder, "night.yaml"), "w") as f:
            f.write(text.replace(old, new, 1))


def check_bad_nights(output, nights):
    lines = summary(output)
    for name, _, expected in BAD_NIGHTS:
        folder = os.path.join(nights, name)
        expected = expected.replace("{dir}", folder)
        if f"  {name}: FAILED" not in lines:
            fail(f"the summary has no line '  {name}: FAILED'", output)
        at = lines.index(f"  {name}: FAILED")
        if not lines[at + 1].strip().startswith(expected):
            fail(f"night {name}: the summary says {lines[at + 1].strip()!r}, not {expected!r}...", output)
        with open(os.path.join(folder, "reduced", "night.log")) as f:
            if expected not in f.read():
                fail(f"night {name}: its log does not say {expected!r}")
    # identify failed: nothing after it ran, the steps beside it did.
    reduced = os.path.join(nights, "f", "reduced")
    if os.path.exists(os.path.join(reduced, "lines.fits")) or not os.path.exists(os.path.join(reduced, "obj_ext.fits")):
        fail("night f: arcsolve ran after identify's refusal, or extract did not run beside it")
    for name, _, objects in NIGHTS:
        line = f"  {name}: reduced, {len(objects)} object(s): " + ", ".join(f"{o}_cal.fits" for o in objects)
        if line not in lines:
            fail(f"the summary has no line {line!r}", output)
    print("bad nights: each reported with its message, the good ones reduced")


def check_local(bin_dir, work):
    nights = os.path.join(work, "nights")
    make_nights(bin_dir, nights)
    make_bad_nights(nights)
    status, output = snakemake(work, nights, bin_dir, "--cores", "2")
    if status == 0:
        fail("the run with bad nights ended with status 0", output)
    check_bad_nights(output, nights)
    for name, _, _ in BAD_NIGHTS:
        shutil.rmtree(os.path.join(nights, name))
    same_as_by_hand(bin_dir, nights, os.path.join(work, "by_hand"))

    # Nothing changed: nothing runs, no file is touched.
    before = mtimes(nights)
    status, output = snakemake(work, nights, bin_dir, "--cores", "2")
    if status != 0 or "Nothing to be done" not in output:
        fail("a second run found something to do", output)
    if mtimes(nights) != before:
        fail("a second run changed files")
    print("second run: nothing to be done, nothing touched")

    # b's wavelength step changed: its rebinning and what follows it (a dry
    # run; b's night.yaml is put back after).
    yaml_b = os.path.join(nights, "b", "night.yaml")
    with open(yaml_b) as f:
        text = f.read()
    with open(yaml_b, "w") as f:
        f.write(text.replace("wstep: 0.04", "wstep: 0.05"))
    status, output = snakemake(work, nights, bin_dir, "--cores", "2", "--dry-run")
    with open(yaml_b, "w") as f:
        f.write(text)
    expected = {("rebin", "b", "std"), ("rebin", "b", "obj"), ("rebin", "b", "faint"), ("fluxgain", "b", None),
                ("fluxapply", "b", "obj"), ("fluxapply", "b", "faint"), ("export", "b", "obj"),
                ("export", "b", "faint"), ("qa", "b", None)}
    planned = planned_jobs(output, nights)
    if status != 0 or planned != expected:
        fail(f"after changing b's wstep the dry run plans {sorted(planned, key=str)}, not "
             f"{sorted(expected, key=str)}", output)
    print("b's wstep changed: its rebinning and what follows it would run again, nothing else")

    # a's lamp touched: its lamp steps and what follows them, nothing of b.
    lamp = os.path.join(nights, "a", "lamp.fits")
    os.utime(lamp, ns=(time.time_ns(), time.time_ns()))
    expected = {("identify", "a", None), ("arcsolve", "a", None), ("rebin", "a", "std"), ("rebin", "a", "obj"),
                ("fluxgain", "a", None), ("fluxapply", "a", "obj"), ("export", "a", "obj"), ("qa", "a", None)}
    status, output = snakemake(work, nights, bin_dir, "--cores", "2", "--dry-run")
    planned = planned_jobs(output, nights)
    if status != 0 or planned != expected:
        fail(f"after touching a's lamp the dry run plans {sorted(planned, key=str)}, not "
             f"{sorted(expected, key=str)}", output)
    status, output = snakemake(work, nights, bin_dir, "--cores", "2")
    if status != 0:
        fail("the run after touching a's lamp failed", output)
    after = mtimes(nights)
    changed = {path for path in after if after[path] != before.get(path)}
    products = {p for p in changed if p.endswith(".fits") and "/qa/" not in p}
    expected_products = {os.path.join("a", "reduced", f) for f in (
        "identified.fits", "lines.fits", "lines_out.fits", "lines_out_3D.fits", "std_rebin.fits",
        "std_rebin_var.fits", "obj_rebin.fits", "obj_rebin_var.fits", "response.fits", "obj_cal.fits",
        "obj_cal_var.fits", "obj_spectrum.fits")}
    if products != expected_products:
        fail(f"touching a's lamp changed {sorted(products)}, not {sorted(expected_products)}")
    if any(p.startswith("b" + os.sep) for p in changed):
        fail(f"touching a's lamp changed files of b: {sorted(p for p in changed if p.startswith('b'))}")
    print("a's lamp touched: a's lamp steps and what follows them ran again, nothing of b")


# ------------------------------------------------------------------- slurm --

def free_port(base):
    for port in range(base, base + 40, 2):
        taken = False
        for p in (port, port + 1):
            with socket.socket() as s:
                taken = taken or s.connect_ex(("127.0.0.1", p)) == 0
        if not taken:
            return port
    fail(f"no free pair of ports from {base}")


def start_cluster(work):
    """A cluster of the test's own; its settings, or a skip saying why not."""
    if os.geteuid() != 0:
        skip("not root, and slurmctld and slurmd run as root")
    for p in ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "scontrol"):
        if not shutil.which(p):
            skip(f"no {p} (tools/bootstrap.sh installs munge and slurm-wlm)")
    # Each step's job spends most of its seconds starting Snakemake and
    # waiting for the scheduler: the node offers more CPUs than the machine
    # has, so that the steps a night allows run side by side.
    env = dict(os.environ, TEMBRIX_SLURM_DIR=os.path.join(work, "cluster"),
               TEMBRIX_SLURM_PORT=str(free_port(17137)), TEMBRIX_SLURM_CPUS="8")
    os.chmod(work, 0o755)  # munged runs as munge and keeps its socket in there
    result = subprocess.run([CLUSTER, "start"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        skip("the one-node cluster did not start here: " + " / ".join(result.stderr.strip().splitlines()[-3:]))
    for line in result.stdout.splitlines():
        m = re.match(r"export SLURM_CONF=(\S+)$", line)
        if m:
            env["SLURM_CONF"] = m.group(1)
    env.setdefault("USER", "root")  # Snakemake's Slurm executor reads it
    return env


def check_slurm_jobs(output, nights, env):
    """Each step ran as a Slurm job of its own, which completed, and its
    step's log names that job."""
    submitted = re.findall(r"has been submitted with SLURM jobid (\d+) \(log: (\S+)\)", output)
    ids = [job for job, _ in submitted]
    expected = sum(len(objects) * 4 + 2 + 5 for _, _, objects in NIGHTS)  # + standard's extract and rebin
    if len(ids) != expected or len(set(ids)) != len(ids):
        fail(f"{len(ids)} Slurm jobs ({len(set(ids))} distinct), not {expected}", output)
    for job, log in submitted:
        path = os.path.join(os.path.dirname(nights), log)
        with open(path) as f:
            text = f.read()
        rule = os.path.basename(os.path.dirname(log))[len("rule_"):]
        m = re.search(r"\s+wildcards: night=([^,\n]+)(?:, frame=(\S+))?", text)
        if f"rule {rule}:" not in text or not m:
            fail(f"Slurm job {job}: its log {log} does not show rule {rule} with its night")
        step_log = os.path.join(m.group(1), "reduced", "logs", rule + (f"_{m.group(2)}" if m.group(2) else "") + ".log")
        with open(step_log) as f:
            if f"(Slurm job {job})" not in f.readline():
                fail(f"{step_log} does not say it ran in Slurm job {job}")
        state = subprocess.run(["scontrol", "show", "job", job], env=env, stdout=subprocess.PIPE, text=True).stdout
        if "JobState=COMPLETED" not in state:
            fail(f"Slurm job {job} ({rule}) is not COMPLETED: {state.strip()[:200]}")
    print(f"{len(ids)} steps, each its own Slurm job, all COMPLETED")


def check_slurm(bin_dir, work):
    env = start_cluster(work)
    try:
        nights = os.path.join(work, "nights")
        make_nights(bin_dir, nights)
        os.environ.update(env)
        status, output = snakemake(work, nights, bin_dir, "--slurm", "--jobs", "8", "--default-resources",
                                   "slurm_partition=local", "--max-status-checks-per-second", "1")
        if status != 0:
            fail("the run with --slurm failed", output)
        check_slurm_jobs(output, nights, env)
        same_as_by_hand(bin_dir, nights, os.path.join(work, "by_hand"))
    finally:
        subprocess.run([CLUSTER, "stop"], env=env)


def main(argv):
    if len(argv) != 2 or argv[0] not in ("local", "slurm"):
        print("usage: test_workflow.py local|slurm BIN", file=sys.stderr)
        return 2
    if not shutil.which("snakemake"):
        skip("no snakemake (tools/bootstrap.sh installs it)")
    bin_dir = os.path.abspath(argv[1])
    work = tempfile.mkdtemp(prefix="workflow_test_")
    try:
        (check_local if argv[0] == "local" else check_slurm)(bin_dir, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
