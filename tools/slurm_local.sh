#!/usr/bin/env bash
# Brings up, reports on and ends a one-node Slurm cluster on this machine,
# for trying the workflow's --slurm path without a real cluster.
#
#   tools/slurm_local.sh start    start munged, slurmctld and slurmd; wait
#                                 until the node is idle; print the shell
#                                 settings (below) on standard output
#   tools/slurm_local.sh env      print the shell settings again
#   tools/slurm_local.sh status   say what runs; status 0 when all three do
#   tools/slurm_local.sh stop     cancel the cluster's jobs, end the daemons
#
#   eval "$(tools/slurm_local.sh start)"    sets SLURM_CONF and USER
#
# Everything lives in one folder, $TEMBRIX_SLURM_DIR (default
# /var/lib/tembrix-slurm): the cluster's own slurm.conf, its own munge key
# and munged socket, the controller's state, the node's spool, the pid files
# and the logs (log/).  Nothing under /etc is read or written: a system
# slurm.conf or munged stays as it is, and the clients find this cluster
# through SLURM_CONF.  The folder is kept after stop, so the logs can be read.
#
# Notes.
# 1. The daemons run as root (SlurmUser=root) and need no cgroups:
#    proctrack/linuxproc, task/none, accounting off.  Hence start and stop
#    need root.
# 2. The controller listens on $TEMBRIX_SLURM_PORT (default 6827) and the
#    node on the port after it, away from a system cluster's 6817 and 6818,
#    so a second cluster (a test's) runs beside this one with its own folder
#    and port.
# 3. CPUs are the consumable resource, memory is not: jobs asking for
#    memory (Snakemake asks for 1000 MB by default) run side by side on the
#    node's CPUs.  The node offers nproc CPUs ($TEMBRIX_SLURM_CPUS, when
#    set, offers more: jobs that mostly wait then run side by side) and
#    nine tenths of MemTotal,
#    so that slurmd, which measures the memory itself, never finds less than
#    configured and drains the node.
# 4. With accounting off, sacct has nothing to say; job states come from
#    squeue or scontrol, which keep a finished job for MinJobAge (600 s here).
set -euo pipefail

dir=${TEMBRIX_SLURM_DIR:-/var/lib/tembrix-slurm}
port=${TEMBRIX_SLURM_PORT:-6827}
timeout=${TEMBRIX_SLURM_TIMEOUT:-30}
case $dir in
  /*) ;;
  *) echo "slurm_local: TEMBRIX_SLURM_DIR must be an absolute path, not '$dir'" >&2; exit 2 ;;
esac
conf=$dir/slurm.conf
socket=$dir/munge/munge.socket
node=$(hostname -s)
partition=local

say() { echo "slurm_local: $*" >&2; }
fail() { say "$*"; exit 1; }

usage() {
  echo "usage: tools/slurm_local.sh start|stop|status|env" >&2
  exit 2
}

# The pid recorded in FILE when that process still runs the program NAME
# (a missing or stale pid file, a pid reused by another program or a
# zombie left unreaped by a container's init give nothing).
running_pid() {
  local file=$1 name=$2 pid stat
  pid=$(tr -dc 0-9 2>/dev/null <"$file") || return 1
  [ -n "$pid" ] || return 1
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  case $stat in
    "$pid ($name) "[!Z]*) echo "$pid" ;;
    *) return 1 ;;
  esac
}

munged_pid() { running_pid "$dir/munge/munged.pid" munged; }
slurmctld_pid() { running_pid "$dir/run/slurmctld.pid" slurmctld; }
slurmd_pid() { running_pid "$dir/run/slurmd.pid" slurmd; }

need_root() {
  [ "$(id -u)" -eq 0 ] || fail "$1: needs root (the daemons run as root here)"
}

need_programs() {
  local p missing=()
  for p in munged mungekey slurmctld slurmd sinfo squeue scancel; do
    command -v "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] ||
    fail "start: ${missing[*]} not found (tools/bootstrap.sh installs munge and slurm-wlm)"
  id munge >/dev/null 2>&1 || fail "start: no user munge (the munge package makes it)"
}

# Something listens on the port of this machine.
port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

print_env() {
  echo "export SLURM_CONF=$conf"
  # Snakemake's Slurm executor reads USER, which a login sets and CI does
  # not; the caller's shell expands it.
  # shellcheck disable=SC2016
  echo 'export USER="${USER:-$(id -un)}"'
}

write_conf() {
  local cpus mem_mib
  cpus=${TEMBRIX_SLURM_CPUS:-$(nproc)}
  mem_mib=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
  cat >"$conf" <<EOF
# Written by tools/slurm_local.sh start for $node; rewritten at every start.
ClusterName=tembrix
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
MinJobAge=600
SchedulerParameters=batch_sched_delay=0
# The node is what this file says, even when it offers more CPUs than
# slurmd counts (TEMBRIX_SLURM_CPUS).
SlurmdParameters=config_overrides
MailProg=/bin/true
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem_mib State=UNKNOWN
PartitionName=$partition Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

# A fresh key for this cluster's munged, readable by munge alone.
make_key() {
  local key=$dir/munge/munge.key
  if [ ! -s "$key" ]; then
    mungekey --create --keyfile="$key"
  fi
  chown munge:munge "$key"
  chmod 0400 "$key"
}

start_munged() {
  munged_pid >/dev/null && return 0
  install -d -o munge -g munge -m 0755 "$dir/munge"
  make_key
  rm -f "$socket" "$socket.lock"
  runuser -u munge -- munged --socket="$socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" ||
    fail "start: munged did not start (see $dir/munge/munged.log)"
  local i
  for ((i = 0; i < 50; i++)); do
    [ -S "$socket" ] && return 0
    sleep 0.1
  done
  fail "start: munged made no socket $socket (see $dir/munge/munged.log)"
}

# Starts DAEMON (slurmctld or slurmd) unless it runs, and waits for the
# pid file its forked child writes.
start_daemon() {
  local daemon=$1 i
  shift
  "${daemon}_pid" >/dev/null && return 0
  SLURM_CONF=$conf "$daemon" "$@" ||
    fail "start: $daemon did not start (see $dir/log/$daemon.log)"
  for ((i = 0; i < 100; i++)); do
    "${daemon}_pid" >/dev/null && return 0
    sleep 0.1
  done
  say "start: $daemon ended or wrote no pid file in 10 s; its log ends:"
  tail -n 5 "$dir/log/$daemon.log" >&2 2>/dev/null || true
  exit 1
}

node_state() {
  SLURM_CONF=$conf sinfo --noheader --nodes="$node" --format=%T 2>/dev/null | head -n 1
}

wait_idle() {
  local deadline=$((SECONDS + timeout)) state="" why=""
  while [ $SECONDS -lt $deadline ]; do
    state=$(node_state)
    [ "$state" = idle ] && return 0
    slurmctld_pid >/dev/null || { why="slurmctld ended"; break; }
    slurmd_pid >/dev/null || { why="slurmd ended"; break; }
    sleep 0.2
  done
  [ -n "$why" ] || why="state '${state:-not reported}' after $timeout s"
  say "start: node $node not idle ($why); the logs end:"
  tail -n 5 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 2>/dev/null || true
  return 1
}

do_start() {
  need_root start
  need_programs
  if [ -z "$(slurmctld_pid)" ] && port_taken "$port"; then
    fail "start: port $port is taken (another Slurm?); choose another with TEMBRIX_SLURM_PORT"
  fi
  if [ -z "$(slurmd_pid)" ] && port_taken $((port + 1)); then
    fail "start: port $((port + 1)) is taken (another Slurm?); choose another with TEMBRIX_SLURM_PORT"
  fi
  install -d -m 0755 "$dir" "$dir/state" "$dir/spool" "$dir/run" "$dir/log"
  runuser -u munge -- test -x "$dir" ||
    fail "start: user munge cannot enter $dir (munged runs as munge); open its parents to others"
  # A start that fails ends what runs, rather than leave half a cluster.
  trap do_stop EXIT
  start_munged
  # A running controller keeps the configuration it read at its start.
  [ -n "$(slurmctld_pid)" ] || write_conf
  start_daemon slurmctld
  start_daemon slurmd -N "$node"
  wait_idle || exit 1
  trap - EXIT
  say "node $node idle in partition $partition (folder $dir, port $port)"
  print_env
}

# Ends the process recorded in FILE running NAME: TERM, then KILL after 10 s.
end_process() {
  local pid
  pid=$(running_pid "$1" "$2") || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 100; i++)); do
    running_pid "$1" "$2" >/dev/null || break
    sleep 0.1
  done
  if running_pid "$1" "$2" >/dev/null; then
    say "stop: $2 ($pid) ignored TERM; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

# Cancels what still runs or waits and gives its processes 10 s to go
# (squeue lists pending, running and completing jobs).
cancel_jobs() {
  [ -n "$(slurmctld_pid)" ] || return 0
  SLURM_CONF=$conf scancel --partition="$partition" 2>/dev/null || true
  local i
  for ((i = 0; i < 50; i++)); do
    [ -z "$(SLURM_CONF=$conf squeue --noheader --format=%i 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  say "stop: jobs still listed after 10 s; ending the daemons anyway"
}

do_stop() {
  if [ -z "$(munged_pid)$(slurmctld_pid)$(slurmd_pid)" ]; then
    return 0
  fi
  need_root stop
  cancel_jobs
  end_process "$dir/run/slurmd.pid" slurmd
  end_process "$dir/run/slurmctld.pid" slurmctld
  end_process "$dir/munge/munged.pid" munged
}

do_status() {
  local pid all=0 d
  for d in munged slurmctld slurmd; do
    if pid=$("${d}_pid"); then
      echo "$d: running ($pid)"
    else
      echo "$d: not running"
      all=3
    fi
  done
  if [ -n "$(slurmctld_pid)" ]; then
    SLURM_CONF=$conf sinfo || true
  fi
  return $all
}

[ $# -eq 1 ] || usage
case $1 in
  start) do_start ;;
  stop) do_stop ;;
  status) do_status ;;
  env) print_env ;;
  *) usage ;;
esac
