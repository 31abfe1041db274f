#!/usr/bin/env bash
# What an assignment costs when only the units it changes are compiled: a
# generated program of a main.c and 4 units, each unit holding one quantity
# and enough code to take a while to compile, searched exhaustively (81
# assignments) with a fresh cache, by this covrun and by --baseline (a
# covrun that compiles every unit of every assignment), interleaved,
# --repeats times. Shown: the units compiled and reused (this covrun's JSON
# counts; the baseline compiles 5 per assignment), and the accuracy phase's
# wall time of each, as its median and range, with the median of the pairs'
# ratios (baseline / this). The goals: every unit compiled once per text it
# is given (3 per quantity's unit, 1 for main.c: 13 of 405), and the
# accuracy phase at least 1.5 times faster.
#
#   bench/tune/run-unit-objects-bench.sh --baseline COVRUN [--build DIR] [--jobs N] [--repeats N]
#
# DIR (default build/release) must hold covrun and liblog; COVRUN is an
# older covrun (e.g. one built from a worktree of a commit before this
# feature); --jobs defaults to 8, --repeats to 5. Needs jq. Exits 1 when a
# goal is missed. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-unit-objects-bench
cd "$(dirname "$0")/../.."
build=$PWD/build/release
baseline=
jobs=8 repeats=5
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --baseline) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-unit-objects-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
need_built "$covrun"
[ -n "$baseline" ] && [ -x "$baseline" ] || bench_fail "give --baseline COVRUN, a covrun that compiles every unit each time"
need_jq
units=4

# Unit $1: 24 small functions of its quantity, summed, so that its compile
# is what an assignment pays for.
unit() {
  local k=$1 f
  echo '#include "covtune.h"'
  for ((f = 0; f < 24; ++f)); do
    cat <<EOF
static long double u${k}_$f(int n) {
    COVTUNE_T(q$k, double) s = 0, p = 1.0 / ($f + 2);
    for (int i = 1; i <= n; ++i) { s += p / (i + $f); p = p * 0.999 + 0.0001 * i; if (s > 1e9) s = 0; }
    return s;
}
EOF
  done
  echo "long double unit$k(int n) {"
  echo "    return 0"
  for ((f = 0; f < 24; ++f)); do echo "        + u${k}_$f(n)"; done
  echo "    ;"
  echo "}"
}
args=()
{
  echo '#include <stdint.h>'
  echo '#include "covtune.h"'
  for ((k = 0; k < units; ++k)); do echo "long double unit$k(int n);"; done
  echo 'int main(void) {'
  echo '    const int64_t start = covtune_start();'
  echo '    const long double v[] = {'
  for ((k = 0; k < units; ++k)); do echo "        unit$k(COVTUNE_REPETITIONS(2000)),"; done
  echo '    };'
  echo "    return covtune_finish(start, v, $units);"
  echo '}'
} > "$work/main.c"
args+=(--source "$work/main.c")
for ((k = 0; k < units; ++k)); do unit "$k" > "$work/unit$k.c"; args+=(--source "$work/unit$k.c"); done

search() {  # covrun, its JSON
  rm -rf "$work/cache"
  (cd "$work" && "$1" tune --lib-dir "$build/runtime" "${args[@]}" --strategy exhaustive --threshold 1e-3 --runs 1 \
     --warmup 0 --candidates 1 --jobs "$jobs" --cache-dir "$work/cache" --json "$2" -q > /dev/null 2> "$work/err") ||
    { echo "run-unit-objects-bench: the search with $1 failed:" >&2; cat "$work/err" >&2; exit 1; }
}
summary() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'; }

: > "$work/before"; : > "$work/after"; : > "$work/ratio"
for ((k = 0; k < repeats; ++k)); do
  if (( k % 2 )); then search "$covrun" "$work/a.json"; search "$baseline" "$work/b.json"
  else search "$baseline" "$work/b.json"; search "$covrun" "$work/a.json"; fi
  b=$(jq '.phases.accuracy.wall_s' "$work/b.json"); a=$(jq '.phases.accuracy.wall_s' "$work/a.json")
  echo "$b" >> "$work/before"; echo "$a" >> "$work/after"
  awk -v b="$b" -v a="$a" 'BEGIN { print b / a }' >> "$work/ratio"
done
evaluations=$(jq '.counts.evaluations' "$work/a.json")
compiled=$(jq '.counts.unit_compilations' "$work/a.json")
reused=$(jq '.counts.units_reused' "$work/a.json")
read -r bm bl bh < <(summary < "$work/before")
read -r am al ah < <(summary < "$work/after")
read -r rm rl rh < <(summary < "$work/ratio")
printf '%d assignments of a program of %d units and main.c, --jobs %d, %d pairs\n' "$evaluations" "$units" "$jobs" "$repeats"
printf '%-34s %s\n' "units compiled (baseline)" "$(( evaluations * (units + 1) ))"
printf '%-34s %s compiled, %s reused\n' "units compiled (this covrun)" "$compiled" "$reused"
printf '%-34s %.2f s (%.2f-%.2f)\n' "accuracy phase, baseline" "$bm" "$bl" "$bh"
printf '%-34s %.2f s (%.2f-%.2f)\n' "accuracy phase, this covrun" "$am" "$al" "$ah"
printf '%-34s %.2fx (%.2f-%.2f)\n' "ratio baseline / this" "$rm" "$rl" "$rh"
status=0
[ "$compiled" -eq $(( units * 3 + 1 )) ] || { echo "goal missed: $compiled units compiled, not $(( units * 3 + 1 ))" >&2; status=1; }
awk -v r="$rm" 'BEGIN { exit !(r >= 1.5) }' || { echo "goal missed: the accuracy phase not 1.5 times faster" >&2; status=1; }
exit $status
