#!/usr/bin/env bash
# A real Slurm cluster on this one host, for covrun's Slurm tests and for
# trying the Slurm executor by hand:
#
#   eval "$(bash scripts/slurm-local.sh up [--nodes N])"   # N nodes, default 2
#   sbatch --wrap hostname; squeue; sinfo
#   bash scripts/slurm-local.sh status                     # exit 0 when up
#   bash scripts/slurm-local.sh down
#
# Everything lives in one state directory (--state-dir, else
# $COVLOG_SLURM_STATE, else covlog-slurm-UID in $XDG_RUNTIME_DIR or /tmp): the
# munge key and socket, slurm.conf, spool, logs and pid files. Nothing is
# written to system paths, so it runs beside a system Slurm and also works for
# a user who is not root (the packages must then be installed already). The
# daemons run as the invoking user: munged, slurmctld and one slurmd per node
# (`slurmd -N nodeK`, each with its own port, spool directory and pid file),
# with no cgroups and no accounting database.
#
# `up` prints only `export NAME=VALUE` lines on standard output; progress and
# errors go to standard error. `down` stops exactly the daemons `up` started,
# by the pids they recorded, and removes the state directory.
set -euo pipefail
umask 022  # the directories down to the munge socket must be searchable by all

prog=slurm-local.sh
marker_name=covlog-slurm-local  # marks a state directory as ours, so down never removes anything else
partition=covlog
startup_seconds=${COVLOG_SLURM_STARTUP_SECONDS:-60}

say() { echo "$prog: $*" >&2; }
die() { say "$*"; exit 1; }
bad_usage() { say "$*"; usage >&2; exit 2; }

usage() {
  cat <<EOF
usage: $prog up [--nodes N] [--state-dir DIR]
       $prog down [--state-dir DIR]
       $prog status [--state-dir DIR]

up      starts munged, slurmctld and N slurmd (default 2) on this host, waits
        until every node is idle and prints the client environment as
        'export NAME=VALUE' lines, for eval "\$($prog up)"
down    stops the daemons that up started and removes the state directory
status  lists the daemons and the nodes; exit status 0 when the cluster is up

The state directory is --state-dir, else \$COVLOG_SLURM_STATE, else
\$XDG_RUNTIME_DIR/covlog-slurm-UID when every directory down to it is
searchable by all (munged insists), else /tmp/covlog-slurm-UID.
EOF
}

# --- packages ---------------------------------------------------------------

ensure_packages() {
  local cmd missing=0
  for cmd in munged mungekey munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
    command -v "$cmd" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin command -v "$cmd" >/dev/null 2>&1 || missing=1
  done
  [ $missing -eq 0 ] && return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "slurm-wlm and munge are not installed, and installing them needs root or sudo"
    sudo_cmd=(sudo)
  fi
  say "installing slurm-wlm and munge"
  export DEBIAN_FRONTEND=noninteractive
  # apt's chatter goes to standard error: standard output is for the exports.
  "${sudo_cmd[@]}" apt-get update -qq >&2
  "${sudo_cmd[@]}" apt-get install -y -qq slurm-wlm munge >&2
}

# --- state ------------------------------------------------------------------

set_paths() {  # state directory
  state=$1
  conf=$state/slurm.conf
  munge_dir=$state/munge
  munge_socket=$munge_dir/socket
  munge_pid=$munge_dir/munged.pid
  ctld_pid=$state/run/slurmctld.pid
}

# Every existing directory from / down to the path has execute permission for others.
searchable_by_all() {  # path
  local d=$1 mode
  while :; do
    if [ -d "$d" ]; then
      mode=$(stat -L -c %A "$d")
      case ${mode:9:1} in x|t) ;; *) return 1 ;; esac
    fi
    [ "$d" = / ] && return 0
    d=$(dirname "$d")
  done
}

is_ours() { [ -f "$state/$marker_name" ]; }

nodes_of_state() { sed -n 's/^nodes=//p' "$state/$marker_name"; }

# pid in the file, if that process is alive and is the daemon the file is
# named after (munged, slurmctld, slurmd), started with a path inside the
# state directory: a recycled pid is never taken for one of ours.
live_pid() {  # pid file
  local pid args name
  name=$(basename "$1"); name=${name%%.*}
  [ -s "$1" ] || return 1
  pid=$(tr -dc '0-9' <"$1")
  [ -n "$pid" ] || return 1
  args=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  [ "$(basename "${args%% *}")" = "$name" ] || return 1
  grep -qF -- "$state/" <<<"$args" || return 1
  echo "$pid"
}

pid_files() {  # the nodes, the controller, munged
  local n
  for n in $(nodes_of_state); do echo "$state/run/slurmd.$n.pid"; done
  echo "$ctld_pid"
  echo "$munge_pid"
}

# --- ports ------------------------------------------------------------------

# Every TCP port bound on this host (any state), from the kernel's tables, so
# no extra tool is needed on a fresh machine.
bound_ports() {
  local f
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    awk 'NR > 1 { split($2, a, ":"); print a[2] }' "$f"
  done | while read -r hex; do echo $((16#$hex)); done | sort -un
}

# count consecutive free ports below the kernel's ephemeral range (so that no
# outgoing connection takes one later) and away from a system Slurm's
# 6817-6819; prints the first.
pick_ports() {  # count
  local count=$1 used base p ok
  used=$(bound_ports)
  for _ in $(seq 1 100); do
    base=$((20000 + RANDOM % 12000))
    ok=1
    for ((p = base; p < base + count; p++)); do
      if grep -qx "$p" <<<"$used"; then ok=0; break; fi
    done
    if [ $ok -eq 1 ]; then echo "$base"; return 0; fi
  done
  return 1
}

# --- up ---------------------------------------------------------------------

print_env() {
  printf 'export SLURM_CONF=%q\n' "$conf"
  printf 'export COVLOG_SLURM_STATE=%q\n' "$state"
}

deadline=0
time_left() { [ "$(date +%s)" -lt "$deadline" ]; }

show_logs() {
  local f
  for f in "$munge_dir/munged.log" "$state"/log/*.log; do
    [ -s "$f" ] || continue
    say "--- last lines of $f:"
    tail -n 15 "$f" >&2
  done
}

fail_up() {
  say "$*"
  show_logs
  say "cleaning up"
  do_down >/dev/null 2>&1 || true
  exit 1
}

write_conf() {  # nodes, first port
  local nodes=$1 port=$2 user host cpus mem k
  user=$(id -un)
  host=$(hostname -s)
  cpus=$(( $(nproc) / nodes )); [ $cpus -ge 1 ] || cpus=1
  mem=$(( $(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo) / nodes ))
  {
    echo "# Written by $prog: a $nodes-node cluster on $host, state in $state."
    echo "ClusterName=covlog"
    echo "SlurmctldHost=$host(127.0.0.1)"
    echo "SlurmctldPort=$port"
    echo "SlurmUser=$user"
    echo "SlurmdUser=$user"
    echo "AuthType=auth/munge"
    echo "CredType=cred/munge"
    echo "AuthInfo=socket=$munge_socket"
    echo "StateSaveLocation=$state/ctld"
    echo "SlurmctldPidFile=$ctld_pid"
    echo "SlurmctldLogFile=$state/log/slurmctld.log"
    # %n is the node's name: one spool, pid file and log per slurmd.
    echo "SlurmdSpoolDir=$state/spool/%n"
    echo "SlurmdPidFile=$state/run/slurmd.%n.pid"
    echo "SlurmdLogFile=$state/log/slurmd.%n.log"
    echo "PlugStackConfig=$state/plugstack.conf"
    echo "ProctrackType=proctrack/linuxproc"
    echo "TaskPlugin=task/none"
    echo "AccountingStorageType=accounting_storage/none"
    echo "JobAcctGatherType=jobacct_gather/none"
    echo "JobCompType=jobcomp/none"
    echo "MpiDefault=none"
    echo "SwitchType=switch/none"
    # Jobs share a node by CPUs, as on a real cluster, instead of taking it whole.
    echo "SelectType=select/cons_tres"
    echo "SelectTypeParameters=CR_CPU"
    echo "SchedulerType=sched/backfill"
    # The nodes are slices of one machine: take the CPUs given here, not the host's.
    echo "SlurmdParameters=config_overrides"
    echo "PropagateResourceLimits=NONE"
    echo "ReturnToService=2"
    # Finished jobs stay visible to squeue and scontrol this long (there is no accounting).
    echo "MinJobAge=300"
    echo "KillWait=5"
    echo "SlurmdTimeout=30"
    echo "SlurmctldTimeout=30"
    echo "InactiveLimit=0"
    echo "MailProg=/bin/true"
    echo "SlurmctldDebug=info"
    echo "SlurmdDebug=info"
    for ((k = 1; k <= nodes; k++)); do
      echo "NodeName=node$k NodeHostname=$host NodeAddr=127.0.0.1 Port=$((port + k)) CPUs=$cpus Sockets=1 CoresPerSocket=$cpus ThreadsPerCore=1 RealMemory=$mem State=UNKNOWN"
    done
    # LLN: each job goes to the least loaded node, so that even a small array
    # spreads over the nodes instead of filling node1 first.
    echo "PartitionName=$partition Nodes=ALL Default=YES MaxTime=INFINITE State=UP LLN=YES"
  } >"$conf"
}

start_munged() {
  local key=$munge_dir/munge.key
  # The socket's directories must be searchable by every user whose jobs
  # authenticate through it; the key itself is for munged alone.
  mkdir -p "$munge_dir"
  chmod 0755 "$state" "$munge_dir"
  mungekey --create --keyfile="$key" >&2
  chmod 0600 "$key"
  munged --key-file="$key" --socket="$munge_socket" --pid-file="$munge_pid" \
    --log-file="$munge_dir/munged.log" --seed-file="$munge_dir/munged.seed" </dev/null >&2 ||
    fail_up "munged did not start"
  until munge -n -S "$munge_socket" 2>/dev/null | unmunge -S "$munge_socket" >/dev/null 2>&1; do
    time_left || fail_up "munged does not answer on $munge_socket"
    sleep 0.2
  done
}

start_slurm() {  # nodes
  local nodes=$1 k
  slurmctld -f "$conf" </dev/null >&2 || fail_up "slurmctld did not start"
  until scontrol ping >/dev/null 2>&1; do
    time_left || fail_up "slurmctld does not answer"
    [ -n "$(live_pid "$ctld_pid" || true)" ] || [ ! -s "$ctld_pid" ] || fail_up "slurmctld exited"
    sleep 0.5
  done
  for ((k = 1; k <= nodes; k++)); do
    mkdir -p "$state/spool/node$k"
    slurmd -f "$conf" -N "node$k" </dev/null >&2 || fail_up "slurmd for node$k did not start"
  done
}

wait_idle() {  # nodes
  local nodes=$1 idle states k f
  while :; do
    for ((k = 1; k <= nodes; k++)); do
      f=$state/run/slurmd.node$k.pid
      [ ! -s "$f" ] || live_pid "$f" >/dev/null || fail_up "slurmd for node$k exited"
    done
    states=$(sinfo -h -N -p "$partition" -o '%N %T' 2>/dev/null || true)
    idle=$(awk '$2 == "idle"' <<<"$states" | wc -l)
    [ "$idle" -eq "$nodes" ] && return 0
    time_left || fail_up "after ${startup_seconds}s only $idle of $nodes nodes are idle:"$'\n'"$states"
    sleep 0.5
  done
}

do_up() {
  local nodes=$1
  if [ -d "$state" ] && is_ours; then
    if status_quiet; then
      [ "$nodes_given" -eq 0 ] || [ "$(nodes_of_state | wc -w)" -eq "$nodes" ] ||
        die "a cluster with $(nodes_of_state | wc -w) nodes is already up in $state ($prog down first)"
      say "already up in $state"
      print_env
      return 0
    fi
    say "removing what a stopped cluster left in $state"
    do_down >/dev/null
  elif [ -e "$state" ] && [ -n "$(ls -A "$state" 2>/dev/null)" ]; then
    die "$state exists and is not a state directory of $prog"
  fi
  ensure_packages
  PATH=$PATH:/usr/sbin:/sbin

  searchable_by_all "$state" ||
    die "munged needs every directory above its socket searchable by all (chmod o+x), which $state is not"
  # Unix socket paths are limited to 108 bytes.
  [ ${#munge_socket} -lt 100 ] || die "state directory path too long for a socket: $state"
  local port
  port=$(pick_ports $((nodes + 1))) || die "no $((nodes + 1)) consecutive free TCP ports found"

  mkdir -p "$state"
  {
    echo "nodes=$(seq -f 'node%g' 1 "$nodes" | tr '\n' ' ')"
    echo "ports=$port-$((port + nodes))"
  } >"$state/$marker_name"
  mkdir -p "$state/run" "$state/log" "$state/ctld" "$state/spool"
  : >"$state/plugstack.conf"
  write_conf "$nodes" "$port"
  export SLURM_CONF=$conf

  deadline=$(( $(date +%s) + startup_seconds ))
  trap 'fail_up "interrupted"' INT TERM
  say "starting munged, slurmctld and $nodes slurmd (ports $port-$((port + nodes))) in $state"
  start_munged
  start_slurm "$nodes"
  wait_idle "$nodes"
  trap - INT TERM
  say "up: $(sinfo -h -p "$partition" -o '%D nodes %T, partition %P' | tr '\n' ' ')"
  print_env
}

# --- down -------------------------------------------------------------------

# Job steps outlive a stopped slurmd, so jobs are cancelled while the
# controller still runs.
cancel_jobs() {
  local ids k
  ids=$(squeue -h -o '%A' 2>/dev/null) || return 0
  [ -n "$ids" ] || return 0
  say "cancelling jobs: $(tr '\n' ' ' <<<"$ids")"
  # shellcheck disable=SC2086
  scancel $ids 2>/dev/null || true
  for k in $(seq 1 40); do
    [ -z "$(squeue -h -t PD,R,CG,S,CF -o '%A' 2>/dev/null)" ] && return 0
    sleep 0.5
  done
  say "jobs still running after 20s: $(squeue -h -o '%A %T' 2>/dev/null | tr '\n' ' ')"
}

# slurmstepd processes (and what they started) that a killed slurmd left
# behind: they carry this cluster's slurm.conf in their environment.
stray_steps() {
  local d env
  for d in /proc/[0-9]*; do
    env=$(tr '\0' '\n' 2>/dev/null <"$d/environ") || continue
    grep -qxF "SLURM_CONF=$conf" <<<"$env" || continue
    grep -q '^SLURM_JOB_ID=' <<<"$env" || tr '\0' ' ' 2>/dev/null <"$d/cmdline" | grep -q '^slurmstepd' || continue
    echo "${d#/proc/}"
  done
}

any_alive() { local pid; for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }

# TERM, up to 15 s for a clean exit, then KILL.
stop_pids() {  # pid...
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  wait_gone 60 "$@" && return 0
  say "killing what did not stop within 15s: $*"
  kill_pids "$@"
}

kill_pids() {  # pid...
  [ $# -gt 0 ] || return 0
  kill -KILL "$@" 2>/dev/null || true
  wait_gone 20 "$@" || say "still alive after KILL: $*"
}

wait_gone() {  # quarter seconds, pid...
  local k n=$1; shift
  for ((k = 0; k < n; k++)); do
    any_alive "$@" || return 0
    sleep 0.25
  done
  return 1
}

do_down() {
  if [ ! -d "$state" ]; then
    say "nothing runs: no state directory $state"
    return 0
  fi
  is_ours || die "$state is not a state directory of $prog; leaving it alone"
  PATH=$PATH:/usr/sbin:/sbin
  export SLURM_CONF=$conf
  local f pid slurm_pids=()
  [ -n "$(live_pid "$ctld_pid" || true)" ] && cancel_jobs
  for f in $(pid_files); do
    [ "$f" = "$munge_pid" ] && continue
    pid=$(live_pid "$f") && slurm_pids+=("$pid")
  done
  # The Slurm daemons each take about 2 s to wind down, so all at once;
  # munged last, since they authenticate through it until they exit.
  stop_pids "${slurm_pids[@]}"
  pid=$(live_pid "$munge_pid") && stop_pids "$pid"
  local strays
  strays=$(stray_steps)
  if [ -n "$strays" ]; then
    # Without their slurmd nothing can end these cleanly; slurmstepd ignores TERM.
    say "killing job processes left behind: $(tr '\n' ' ' <<<"$strays")"
    # shellcheck disable=SC2086
    kill_pids $strays
  fi
  rm -rf "$state"
  say "down: $state removed"
}

# --- status -----------------------------------------------------------------

# 0 when munged, slurmctld and every slurmd run and the controller answers.
status_quiet() {
  local f
  for f in $(pid_files); do live_pid "$f" >/dev/null || return 1; done
  SLURM_CONF=$conf PATH=$PATH:/usr/sbin:/sbin scontrol ping >/dev/null 2>&1
}

do_status() {
  if [ ! -d "$state" ] || ! is_ours; then
    echo "not up: no cluster state in $state"
    return 1
  fi
  local f name pid up=0
  for f in $(pid_files); do
    name=$(basename "$f" .pid)
    if pid=$(live_pid "$f"); then
      echo "$name: running, pid $pid"
    else
      echo "$name: not running"
      up=1
    fi
  done
  echo "state: $state ($(sed -n 's/^ports=/ports /p' "$state/$marker_name"))"
  if SLURM_CONF=$conf PATH=$PATH:/usr/sbin:/sbin scontrol ping >/dev/null 2>&1; then
    SLURM_CONF=$conf sinfo -N -o '%N %P %T %c' || true
  else
    echo "the controller does not answer"
    up=1
  fi
  return $up
}

# --- arguments --------------------------------------------------------------

[ $# -ge 1 ] || { usage >&2; exit 2; }
command=$1; shift
case $command in
  -h|--help|help) usage; exit 0 ;;
  up|down|status) ;;
  *) bad_usage "unknown command: $command" ;;
esac
nodes=2
nodes_given=0
# munged refuses a socket below a directory that not everyone can search, as
# a private $XDG_RUNTIME_DIR (mode 0700) usually is; /tmp then.
runtime_dir=/tmp
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && searchable_by_all "$XDG_RUNTIME_DIR"; then
  runtime_dir=$XDG_RUNTIME_DIR
fi
state_dir=${COVLOG_SLURM_STATE:-$runtime_dir/covlog-slurm-$(id -u)}
while [ $# -gt 0 ]; do
  case $1 in
    --nodes) [ $# -ge 2 ] || bad_usage "--nodes needs a number"; nodes=$2; nodes_given=1; shift 2 ;;
    --nodes=*) nodes=${1#--nodes=}; nodes_given=1; shift ;;
    --state-dir) [ $# -ge 2 ] || bad_usage "--state-dir needs a directory"; state_dir=$2; shift 2 ;;
    --state-dir=*) state_dir=${1#--state-dir=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) bad_usage "unknown argument: $1" ;;
  esac
done
[[ $nodes =~ ^[1-9][0-9]*$ ]] && [ "$nodes" -le 64 ] || bad_usage "--nodes takes a number from 1 to 64, not '$nodes'"
[ "$command" = up ] || [ $nodes_given -eq 0 ] || bad_usage "--nodes is for up only"
case $state_dir in /*) ;; *) state_dir=$PWD/$state_dir ;; esac
set_paths "${state_dir%/}"

case $command in
  up) do_up "$nodes" ;;
  down) do_down ;;
  status) do_status ;;
esac
