#!/usr/bin/env bash
# Speed of covrun tune. A delta-debugging search of each family at the
# threshold 1e-6 with a fresh build cache, the same search again (it must
# compile nothing), and curvelen at 1e-9. For each search: evaluations,
# compilations, cache hits, the accuracy phase's wall time against its CPU
# time divided by the jobs (their ratio is the parallel efficiency, target
# 0.8), the timing phase and the whole search (target 3 minutes). Then the
# goals, each from the numbers of one run:
#   1e-6  the chosen assignment's speedup is at least 0.97 times the fastest
#         passing landmark's;
#   1e-9  curvelen's chosen assignment passes and is at least 1.2 times as
#         fast as the reference.
#
#   bench/tune/run-tune-bench.sh [--build DIR] [--jobs N] [--runs N] [--cache-dir DIR]
#
# DIR (default build/release) must hold covrun and liblog; --jobs defaults to
# the cores, --runs to tune's own (the rounds of its race before a drop);
# --cache-dir keeps the builds (default: a fresh directory, removed
# afterwards). Needs jq. Exits 1 when a goal or target is missed. Not part
# of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-tune-bench
cd "$(dirname "$0")/../.."
build=$PWD/build/release
jobs=$(nproc)
runs=
cache=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cache-dir) cache=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-tune-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
need_built "$covrun"
need_jq

[ -n "$cache" ] || cache=$work/cache

# search NAME FAMILY THRESHOLD: one search, its JSON in $work/NAME.json.
search() {
  echo "run-tune-bench: $1 ..." >&2
  local status=0
  (cd "$work" && "$covrun" tune --family "$2" --threshold "$3" --jobs "$jobs" ${runs:+--runs "$runs"} -q \
      --cache-dir "$cache" --journal "$1.jsonl" --json "$1.json" >"$1.table" 2>"$1.err") || status=$?
  if [ ! -f "$work/$1.json" ]; then
    echo "run-tune-bench: $1 failed (status $status):" >&2
    cat "$work/$1.err" >&2
    exit 1
  fi
  cat "$work/$1.table"
  echo
}

search curvelen-1e-6 curvelen 1e-6
search curvelen-1e-6-again curvelen 1e-6
search sinquad-1e-6 sinquad 1e-6
search sinquad-1e-6-again sinquad 1e-6
search curvelen-1e-9 curvelen 1e-9

printf '%-22s %6s %9s %5s %14s %9s %11s %9s %9s\n' search evals compiled hits "accuracy wall" "cpu/jobs" efficiency timing total
for name in curvelen-1e-6 curvelen-1e-6-again sinquad-1e-6 sinquad-1e-6-again curvelen-1e-9; do
  jq -r --arg name "$name" '
    [$name, .counts.evaluations, .counts.compilations, .counts.cache_hits,
     .phases.accuracy.wall_s, .phases.accuracy.cpu_s / .phases.accuracy.jobs, .phases.accuracy.parallel_efficiency,
     .phases.timing.wall_s, .phases.total_wall_s] | @tsv' "$work/$name.json" |
    awk -F'\t' '{ printf "%-22s %6d %9d %5d %12.1f s %7.1f s %11.2f %7.1f s %7.1f s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
done
echo

printf '%-58s %-34s %s\n' goal figure met
# Called in $(...), a subshell: a miss is kept in a file, not a variable.
verdict() { if [ "$1" = 1 ]; then echo yes; else echo >>"$work/missed"; echo NO; fi; }
for family in curvelen sinquad; do
  json=$work/$family-1e-6.json
  read -r chosen best name < <(jq -r '
    [.chosen.speedup, ([.landmarks[] | select(.pass and .name != "ref" and .speedup != null)] | max_by(.speedup))] |
    "\(.[0]) \(.[1].speedup) \(.[1].name)"' "$json")
  ratio=$(awk -v c="$chosen" -v b="$best" 'BEGIN { printf "%.3f", c / b }')
  met=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.97) ? 1 : 0 }')
  printf '%-58s %-34s %s\n' "$family 1e-6: chosen >= 0.97 x fastest passing landmark" \
    "$(printf '%.2fx / %.2fx (%s) = %s' "$chosen" "$best" "$name" "$ratio")" "$(verdict "$met")"
done
read -r pass speedup < <(jq -r '"\(.chosen.pass) \(.chosen.speedup)"' "$work/curvelen-1e-9.json")
met=$(awk -v p="$pass" -v s="$speedup" 'BEGIN { print (p == "true" && s >= 1.2) ? 1 : 0 }')
printf '%-58s %-34s %s\n' "curvelen 1e-9: chosen passes and >= 1.2 x the reference" \
  "$(jq -r '"\(.chosen.compact | .[0:30])..., \(.chosen.speedup * 100 | round / 100)x"' "$work/curvelen-1e-9.json")" \
  "$(verdict "$met")"
for name in curvelen-1e-6-again sinquad-1e-6-again; do
  compiled=$(jq -r .counts.compilations "$work/$name.json")
  printf '%-58s %-34s %s\n' "$name: compiles nothing" "$compiled compilations" "$(verdict "$([ "$compiled" = 0 ] && echo 1 || echo 0)")"
done
for name in curvelen-1e-6 sinquad-1e-6; do
  total=$(jq -r .phases.total_wall_s "$work/$name.json")
  efficiency=$(jq -r .phases.accuracy.parallel_efficiency "$work/$name.json")
  printf '%-58s %-34s %s\n' "$name: within 3 minutes" "$(printf '%.1f s' "$total")" \
    "$(verdict "$(awk -v t="$total" 'BEGIN { print (t <= 180) ? 1 : 0 }')")"
  printf '%-58s %-34s %s\n' "$name: parallel efficiency >= 0.8" "$(printf '%.2f with %d jobs' "$efficiency" "$jobs")" \
    "$(verdict "$(awk -v e="$efficiency" 'BEGIN { print (e >= 0.8) ? 1 : 0 }')")"
done
[ ! -s "$work/missed" ] || exit 1
