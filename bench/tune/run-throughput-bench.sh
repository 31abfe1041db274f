#!/usr/bin/env bash
# How busy covrun tune keeps its --jobs: the evaluations per second of its
# accuracy phase against a plain `xargs -P N` that makes the same builds and
# runs (one compile and link of the program per assignment, one run in a
# fresh directory), on a generated program of 4 quantities searched
# exhaustively (81 assignments, each built once: a fresh cache per search).
# The two are measured side by side, interleaved, --repeats times, quiet and
# then under --load busy loops that the script starts and stops itself; each
# pair gives a ratio (covrun's rate / xargs'), shown as its median and the
# range of the pairs. The goal: covrun's median at least 0.6 of xargs' in
# both settings. With --baseline COVRUN (an older covrun) that one is
# measured too, in the same interleaving, as a row of its own.
#
#   bench/tune/run-throughput-bench.sh [--build DIR] [--baseline COVRUN] [--jobs N] [--repeats N] [--load N]
#
# DIR (default build/release) must hold covrun and liblog; --jobs defaults
# to 8, --repeats to 5, --load to 8 (0: no loaded setting). Needs jq. Exits
# 1 when a goal is missed. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-throughput-bench
cd "$(dirname "$0")/../.."
root=$PWD
build=$PWD/build/release
jobs=8 repeats=5 load=8
baseline=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --baseline) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-throughput-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
need_built "$covrun"
need_jq

cat > "$work/prog.c" <<'EOF'
/* Generated: the throughput benchmark's program, a kernel of some 40 ms. */
#include <stdint.h>
#include "covtune.h"

static long double kernel(int n) {
    COVTUNE_T(a, double) x = 0.5;
    COVTUNE_T(b, double) y = 0.25;
    COVTUNE_T(c, double) s = 0;
    COVTUNE_T(d, double) t = 0;
    for (int i = 1; i <= n; ++i) {
        x = x * 0.999 + 0.001;
        y = y * 0.5 + x * 0.25;
        s += x / i;
        t += y / ((double)i * i);
    }
    return (long double)s + t;
}

int main(void) {
    const int64_t start = covtune_start();
    const long double v = kernel(COVTUNE_REPETITIONS(20000000));
    return covtune_finish1(start, v);
}
EOF
# The same compile as covrun's (its flags for C), and a run with a spec.cov.
cat > "$work/job.sh" <<EOF
#!/bin/sh
d=\$(mktemp -d "$work/jobs/j.XXXXXX") || exit 1
cc -std=c11 -O2 -ffp-contract=off -fno-fast-math -mfpmath=sse -msse2 -I"$root/runtime/include" -DCOVTUNE_ASSIGNED=1 \\
  -DCOVTUNE_Q_a=\$1 -DCOVTUNE_D_a=8 -DCOVTUNE_Q_b=\$2 -DCOVTUNE_D_b=8 -DCOVTUNE_Q_c=\$3 -DCOVTUNE_D_c=8 \\
  -DCOVTUNE_Q_d=\$4 -DCOVTUNE_D_d=8 "$work/prog.c" -o "\$d/p" -L"$build/runtime" -llog -lm &&
  echo > "\$d/spec.cov" && cd "\$d" && ./p > out.txt 2> err.txt
rm -rf "\$d"
EOF
chmod +x "$work/job.sh"
for a in 4 8 10; do for b in 4 8 10; do for c in 4 8 10; do for d in 4 8 10; do
  echo "$a $b $c $d"; done; done; done; done > "$work/assignments"
count=$(wc -l < "$work/assignments")

covrun_rate() {  # [covrun]
  rm -rf "$work/cache"
  (cd "$work" && "${1:-$covrun}" tune --lib-dir "$build/runtime" --source "$work/prog.c" --strategy exhaustive \
     --threshold 1e-3 --runs 1 --warmup 0 --candidates 1 --jobs "$jobs" --cache-dir "$work/cache" \
     --json "$work/t.json" -q > /dev/null 2> "$work/err") ||
    { echo "run-throughput-bench: covrun tune failed:" >&2; cat "$work/err" >&2; exit 1; }
  jq '.counts.evaluations / .phases.accuracy.wall_s' "$work/t.json"
}
xargs_rate() {
  rm -rf "$work/jobs" && mkdir "$work/jobs"
  local start end
  start=$(date +%s.%N)
  LD_LIBRARY_PATH=$build/runtime xargs -P "$jobs" -L 1 "$work/job.sh" < "$work/assignments"
  end=$(date +%s.%N)
  awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { print n / (e - s) }'
}

# "median min max" of the numbers on standard input.
summary() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'; }

status=0
printf '%-30s %-28s %-28s %s\n' setting "covrun evals/s (min-max)" "xargs evals/s (min-max)" "ratio median (min-max)"
row() {  # name, file of covrun's rates, file of the ratios
  read -r cm cl ch < <(summary < "$2")
  read -r xm xl xh < <(summary < "$work/x")
  read -r rm rl rh < <(summary < "$3")
  printf '%-30s %-28s %-28s %s\n' "$1" "$(printf '%.1f (%.1f-%.1f)' "$cm" "$cl" "$ch")" \
    "$(printf '%.1f (%.1f-%.1f)' "$xm" "$xl" "$xh")" "$(printf '%.2f (%.2f-%.2f)' "$rm" "$rl" "$rh")"
}
measure() {  # the setting's name
  : > "$work/c"; : > "$work/x"; : > "$work/r"; : > "$work/bc"; : > "$work/br"
  for ((k = 0; k < repeats; ++k)); do
    # Interleaved, in alternating order, so that a drift of the machine
    # weighs on all.
    b=
    if (( k % 2 )); then
      x=$(xargs_rate); c=$(covrun_rate); [ -z "$baseline" ] || b=$(covrun_rate "$baseline")
    else
      [ -z "$baseline" ] || b=$(covrun_rate "$baseline"); c=$(covrun_rate); x=$(xargs_rate)
    fi
    echo "$c" >> "$work/c"; echo "$x" >> "$work/x"
    awk -v c="$c" -v x="$x" 'BEGIN { print c / x }' >> "$work/r"
    if [ -n "$b" ]; then echo "$b" >> "$work/bc"; awk -v c="$b" -v x="$x" 'BEGIN { print c / x }' >> "$work/br"; fi
  done
  row "$1" "$work/c" "$work/r"
  [ -z "$baseline" ] || row "$1 (baseline)" "$work/bc" "$work/br"
  read -r rm _ < <(summary < "$work/r")
  awk -v r="$rm" 'BEGIN { exit !(r >= 0.6) }' || { echo "  goal missed: covrun below 0.6 of xargs' throughput" >&2; status=1; }
}

measure "quiet, --jobs $jobs"
if (( load > 0 )); then
  start_load "$load"
  measure "$load busy, --jobs $jobs"
  stop_load
fi
exit $status
