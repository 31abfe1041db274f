#!/usr/bin/env bash
# The wall time of one tune search in each of three places: on a Slurm
# cluster in the array mode (a job array per wave of evaluations), in the
# alloc mode (one allocation, a job step per task), and on this machine with
# --jobs equal to the cluster's nodes. The modes take turns within each
# repetition (array, alloc, local, then again), so that the machine's load
# drifts over all three alike; the build cache is filled first, so that
# every search times the runs and not the compiler. Prints each mode's
# median and range, and the ratios of each repetition's pair, array over
# alloc and alloc over local: their median and the range over the
# repetitions (with 5, the range holds the median ratio with 94 %
# confidence). Exits 1 unless alloc is faster than array in every
# repetition (the range of array / alloc lies above 1).
#
#   eval "$(bash scripts/slurm-local.sh up --nodes 4)"
#   bench/tune/run-slurm-mode-bench.sh [--build DIR] [--reps N] [--family F]
#
# DIR (default build/release) must hold covrun and the benchmark programs;
# --reps defaults to 5, --family to sinquad. Needs a cluster that answers
# (SLURM_CONF) and jq. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$PWD/build/release
reps=5
family=sinquad
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --family) family=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-slurm-mode-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
[ -x "$covrun" ] || { echo "run-slurm-mode-bench: $covrun is not built" >&2; exit 2; }
command -v jq >/dev/null || { echo "run-slurm-mode-bench: needs jq" >&2; exit 2; }
scontrol ping >/dev/null 2>&1 || { echo "run-slurm-mode-bench: no Slurm cluster answers (SLURM_CONF)" >&2; exit 2; }
nodes=$(sinfo -h -r -o %D | awk '{ n += $1 } END { print n + 0 }')
[ "$nodes" -ge 1 ] || { echo "run-slurm-mode-bench: the cluster has no responding node" >&2; exit 2; }

work=$(mktemp -d "$build/slurm-mode-bench.XXXXXX")  # in the build tree, which every node must see anyway
trap 'rm -rf "$work"' EXIT
search=(tune --family "$family" --runs 1 --max-runs 1 --confirm 1 --warmup 0 --candidates 2
        --cache-dir "$work/cache" --quiet)
declare -A place=(
  [array]="--executor slurm --slurm-mode array --slurm-dir $work/slurm"
  [alloc]="--executor slurm --slurm-mode alloc --slurm-dir $work/slurm"
  [local]="--jobs $nodes"
)
modes=(array alloc local)

echo "filling the build cache: covrun tune --family $family" >&2
"$covrun" "${search[@]}" --journal "$work/warm.jsonl" --json "$work/warm.json" >/dev/null 2>"$work/warm.err" ||
  { cat "$work/warm.err" >&2; exit 2; }
evaluations=$(jq '.evaluations | length' "$work/warm.json")

for ((r = 1; r <= reps; r++)); do
  for m in "${modes[@]}"; do
    # shellcheck disable=SC2086
    start=$(date +%s%N)
    "$covrun" "${search[@]}" ${place[$m]} --journal "$work/$m-$r.jsonl" --json "$work/$m-$r.json" \
      >/dev/null 2>"$work/$m-$r.err" || { echo "run-slurm-mode-bench: $m, repetition $r failed:" >&2; tail -5 "$work/$m-$r.err" >&2; exit 2; }
    end=$(date +%s%N)
    echo "$r $m $(( (end - start) / 1000000 ))" >>"$work/times"
    echo "repetition $r/$reps: $m $(( (end - start) / 1000000 )) ms" >&2
  done
done

echo "covrun tune --family $family ($evaluations evaluations), $nodes nodes, $reps repetitions, interleaved"
awk -v reps="$reps" '
  function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
  function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  { ms[$2, $1] = $3 }
  END {
    split("array alloc local", modes, " ")
    for (k = 1; k <= 3; k++) {
      m = modes[k]
      for (r = 1; r <= reps; r++) t[r] = ms[m, r] / 1000
      sort(t, reps)
      printf "  %-6s wall %7.2f s  (%.2f - %.2f)\n", m, median(t, reps), t[1], t[reps]
    }
    split("array alloc alloc local", pairs, " ")
    fails = 0
    for (k = 1; k <= 3; k += 2) {
      a = pairs[k]; b = pairs[k + 1]
      for (r = 1; r <= reps; r++) q[r] = ms[a, r] / ms[b, r]
      sort(q, reps)
      printf "  %s / %s  %5.2fx  (%.2f - %.2f over the repetitions)\n", a, b, median(q, reps), q[1], q[reps]
      if (k == 1 && q[1] <= 1) fails = 1
    }
    if (fails) print "alloc mode is not faster than array mode in every repetition"
    exit fails
  }' "$work/times"
