#!/usr/bin/env bash
# A real two-node Slurm cluster on this host (scripts/slurm-local.sh, in a
# state directory of this step's own): a six-task array job must spread over
# both nodes, run in the directory it was given, leave one output file per
# task and report a failing task as FAILED with its exit code; cancelling one
# element of a running array must leave the other running. Then covrun's
# Slurm tests run against it (the suite, per-node speedups, a cancelled and
# retried task, Ctrl-C). The cluster is always taken down again, also when a
# check fails, and none of its daemons may outlive that. About 70 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cluster=$root/scripts/slurm-local.sh
work=$(mktemp -d /tmp/covlog-slurm-ci.XXXXXX)  # short: the munge socket's path must fit 108 bytes
chmod 0755 "$work"  # munged wants every directory above its socket searchable by all
state=$work/state
cleanup() {
  # Taken down already when every check passed: nothing to say then.
  [ ! -d "$state" ] || bash "$cluster" down --state-dir "$state" || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "50-slurm-smoke: $*" >&2; exit 1; }

# Not eval "$(...)" directly: a failing up would leave nothing to eval and go unnoticed.
exports=$(bash "$cluster" up --nodes 2 --state-dir "$state")
eval "$exports"
[ "$SLURM_CONF" = "$state/slurm.conf" ] || fail "up exported SLURM_CONF=$SLURM_CONF"
bash "$cluster" status --state-dir "$state" >/dev/null || fail "status says the cluster is not up"
daemons=$(cat "$state"/run/*.pid "$state"/munge/munged.pid)

states_of() {  # array job id: "index state" per element
  squeue -h -t all -r -j "$1" -o '%K %T' | sort -n
}

wait_for() {  # seconds, array job id, awk condition over all "index state" lines
  local k
  for ((k = 0; k < $1 * 5; k++)); do
    states_of "$2" | awk "$3" && return 0
    sleep 0.2
  done
  fail "array $2 after $1 s:"$'\n'"$(states_of "$2")"
}

# --- a short array: placement, working directory, output files, a failure ---
mkdir "$work/jobs"
array=$(sbatch --parsable --array=0-5 --time=1 --chdir="$work/jobs" --output='task-%a.out' \
  --wrap 'echo "$SLURM_ARRAY_TASK_ID $SLURMD_NODENAME $PWD"; [ "$SLURM_ARRAY_TASK_ID" -ne 5 ] || exit 3')
wait_for 30 "$array" '$2 ~ /^(COMPLETED|FAILED)$/ { n++ } END { exit n != 6 }'
expected=$(printf '%s\n' "0 COMPLETED" "1 COMPLETED" "2 COMPLETED" "3 COMPLETED" "4 COMPLETED" "5 FAILED")
[ "$(states_of "$array")" = "$expected" ] || fail "array $array ended as:"$'\n'"$(states_of "$array")"
exit_code=$(scontrol show job -o "${array}_5" | grep -o 'ExitCode=[0-9:]*')
[ "$exit_code" = "ExitCode=3:0" ] || fail "the failing task reported $exit_code"
nodes=()
for i in 0 1 2 3 4 5; do
  read -r index node dir <"$work/jobs/task-$i.out" || fail "no output from task $i"
  [ "$index" = "$i" ] && [ "$dir" = "$work/jobs" ] || fail "task $i wrote '$index $node $dir'"
  nodes+=("$node")
done
spread=$(printf '%s\n' "${nodes[@]}" | sort -u | tr '\n' ' ')
[ "$spread" = "node1 node2 " ] || fail "the tasks ran on: ${nodes[*]}"

# --- cancelling one element of a running array ---
array=$(sbatch --parsable --array=0-1 --time=1 --chdir="$work/jobs" --output=/dev/null --wrap 'sleep 60')
wait_for 20 "$array" '$2 == "RUNNING" { n++ } END { exit n != 2 }'
scancel "${array}_1"
wait_for 20 "$array" '$0 == "0 RUNNING" { r = 1 } $0 == "1 CANCELLED" { c = 1 } END { exit !(r && c) }'
scancel "$array"
wait_for 20 "$array" '$2 == "CANCELLED" { n++ } END { exit n != 2 }'

# --- covrun --executor slurm against this cluster (tests labelled slurm) ---
# The release build of the ci-gcc workflow; the tests skip themselves when no
# cluster answers, so here a skipped test is a failure.
build=$root/build/release
[ -x "$build/tests/covrun/covrun_slurm_tests" ] || fail "no covrun Slurm tests in $build: build it first (scripts/test.sh)"
# One at a time: the tests share the two nodes, and several of them check
# where tasks land and how many are done when covrun is interrupted.
ctest --test-dir "$build" -L slurm -j1 --no-tests=error --output-on-failure | tee "$work/covrun-slurm.log" >&2
! grep -q '(Skipped)' "$work/covrun-slurm.log" || fail "covrun's Slurm tests were skipped with a cluster up"

# --- down stops every daemon that up started ---
bash "$cluster" down --state-dir "$state"
for pid in $daemons; do
  ! kill -0 "$pid" 2>/dev/null || fail "daemon $pid still runs after down"
done
! bash "$cluster" status --state-dir "$state" >/dev/null || fail "status says up after down"
echo "50-slurm-smoke: array jobs on node1 and node2, failure and cancel states, covrun on Slurm, clean down" >&2
