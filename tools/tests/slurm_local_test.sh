#!/usr/bin/env bash
# The one-node cluster of tools/slurm_local.sh, on a cluster of the test's
# own (its own folder and ports, so a cluster the user started is left
# alone), ended on every exit:
#   slurm_local_test.sh sbatch     batch jobs run, write where asked and
#                                  report their exit status; start and stop
#                                  are idempotent and stop leaves no daemon
#   slurm_local_test.sh snakemake  a two-rule workflow runs with --slurm,
#                                  each rule a Slurm job
# Exits 77 (skipped) with the reason where the cluster cannot run here.
set -euo pipefail
mode=${1:-}
case $mode in
  sbatch | snakemake) ;;
  *) echo "usage: slurm_local_test.sh sbatch|snakemake" >&2; exit 2 ;;
esac
cluster=$(cd "$(dirname "$0")/.." && pwd)/slurm_local.sh

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "not root, and slurmctld and slurmd run as root"
for p in munged mungekey slurmctld slurmd sbatch scontrol; do
  command -v "$p" >/dev/null || skip "no $p (tools/bootstrap.sh installs munge and slurm-wlm)"
done
if [ "$mode" = snakemake ]; then
  command -v snakemake >/dev/null || skip "no snakemake (tools/bootstrap.sh installs it)"
fi

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A free pair of ports (controller, node); each mode starts from its own
# base so that the two tests, run at once by ctest -j, do not race for one.
free_ports() {
  local port=$1 i
  for ((i = 0; i < 20; i++, port += 2)); do
    if ! port_taken "$port" && ! port_taken $((port + 1)); then
      echo "$port"
      return 0
    fi
  done
  return 1
}

work=$(mktemp -d)
chmod 0755 "$work" # munged runs as munge and keeps its socket in there
export TEMBRIX_SLURM_DIR=$work/cluster
base=17017
[ "$mode" = snakemake ] && base=17057
TEMBRIX_SLURM_PORT=$(free_ports $base) || fail "no free ports from $base"
export TEMBRIX_SLURM_PORT

finish() {
  local status=$?
  if [ $status -ne 0 ] && [ -d "$work/cluster/log" ]; then
    tail -n 20 "$work"/cluster/log/*.log >&2 || true
  fi
  "$cluster" stop || status=1
  rm -rf "$work"
  exit $status
}
trap finish EXIT
trap 'exit 1' INT TERM

started=$SECONDS
settings=$("$cluster" start) || fail "the cluster did not start"
eval "$settings"
echo "cluster up in $((SECONDS - started)) s on port $TEMBRIX_SLURM_PORT"

# JobState of job ID as the controller reports it.
job_state() {
  scontrol show job "$1" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'
}

# Submits COMMAND with sbatch --wait in folder FOLDER; prints the job's ID
# and returns sbatch's status, which is the job's.
submit_wait() {
  local folder=$1 command=$2 out status=0
  mkdir -p "$folder"
  out=$(timeout 60 sbatch --wait --chdir="$folder" --output="$folder/slurm.out" \
        --wrap="$command") || status=$?
  echo "${out##* }"
  return $status
}

check_sbatch() {
  local id status=0 node
  node=$(hostname -s)

  # A job writes a file in its folder, naming the job and the node it ran on.
  started=$SECONDS
  # shellcheck disable=SC2016 # the job's shell expands them
  id=$(submit_wait "$work/ok" 'echo "job $SLURM_JOB_ID on $SLURMD_NODENAME" > out.txt') ||
    fail "sbatch --wait gave status $? for a job that succeeds"
  echo "job $id done in $((SECONDS - started)) s"
  [ "$(cat "$work/ok/out.txt")" = "job $id on $node" ] ||
    fail "the job wrote '$(cat "$work/ok/out.txt" 2>/dev/null)', not 'job $id on $node'"
  [ "$(job_state "$id")" = COMPLETED ] || fail "job $id is $(job_state "$id"), not COMPLETED"

  # A failing job: sbatch --wait returns its status and the controller
  # reports it FAILED, which is what a workflow engine polls for.
  id=$(submit_wait "$work/bad" 'exit 3') || status=$?
  [ $status -eq 3 ] || fail "sbatch --wait gave status $status for a job that exits 3"
  [ "$(job_state "$id")" = FAILED ] || fail "job $id is $(job_state "$id"), not FAILED"

  # Starting a running cluster changes nothing; stopping it twice is fine
  # and leaves none of its daemons.
  "$cluster" start >/dev/null || fail "a second start failed"
  "$cluster" stop || fail "stop failed"
  "$cluster" stop || fail "a second stop failed"
  status=0
  "$cluster" status >/dev/null || status=$?
  [ $status -eq 3 ] || fail "status gave $status after stop, not 3 (nothing runs)"
  local pidfile
  for pidfile in "$work"/cluster/run/*.pid "$work"/cluster/munge/*.pid; do
    [ ! -e "$pidfile" ] || fail "$pidfile left after stop"
  done
}

# Two rules, each writing the ID of the Slurm job it ran in: the second
# gets the first's output, so both ran, in order, as Slurm jobs.
check_snakemake() {
  local flow=$work/flow a b
  mkdir -p "$flow"
  cat >"$flow/Snakefile" <<'RULES'
rule all:
    input: "b.txt"

rule a:
    output: "a.txt"
    shell: "echo a $SLURM_JOB_ID > {output}"

rule b:
    input: "a.txt"
    output: "b.txt"
    shell: "cat {input} > {output}; echo b $SLURM_JOB_ID >> {output}"
RULES
  started=$SECONDS
  # More than one status check a second makes this Snakemake fall back to
  # one check every 33 s.
  (cd "$flow" && timeout 180 snakemake --slurm --jobs 2 --default-resources slurm_partition=local \
     --max-status-checks-per-second 1) >"$work/snakemake.log" 2>&1 ||
    { cat "$work/snakemake.log" >&2; fail "snakemake --slurm failed"; }
  echo "workflow done in $((SECONDS - started)) s"
  a=$(sed -n 's/^a \([0-9][0-9]*\)$/\1/p' "$flow/b.txt")
  b=$(sed -n 's/^b \([0-9][0-9]*\)$/\1/p' "$flow/b.txt")
  { [ -n "$a" ] && [ -n "$b" ] && [ "$a" != "$b" ]; } ||
    fail "b.txt holds '$(tr '\n' ' ' <"$flow/b.txt")', not two lines naming two Slurm jobs"
  { [ "$(job_state "$a")" = COMPLETED ] && [ "$(job_state "$b")" = COMPLETED ]; } ||
    fail "jobs $a and $b are not both COMPLETED"
  { [ -s "$flow/.snakemake/slurm_logs/rule_a/$a.log" ] && [ -s "$flow/.snakemake/slurm_logs/rule_b/$b.log" ]; } ||
    fail "no job logs under .snakemake/slurm_logs"
}

"check_$mode"
echo "passed"
