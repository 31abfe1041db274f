#!/usr/bin/env bash
# How often real searches call two programs of the same code different. The
# program is generated: a sum of about 20 ms whose one quantity is declared
# and never used, so that every assignment compiles to the same machine code
# (the .text sections are compared; the builds differ only in the mark that
# names their assignment). Each search times the reference and its float
# twin; SEARCHES searches per metric, kernel and cpu interleaved (kernel
# first in odd searches), with --load N busy processes that the script
# starts and stops itself (default none). A search calls them different
# when the race's interval of their ratio lies wholly on one side of 1
# (one shown slower or faster), and chooses wrongly when it picks the twin
# as shown faster than the reference. Prints each count with its 95 %
# interval (Wilson's).
#
#   bench/tune/run-identical-bench.sh [--covrun EXE] [--searches N] [--load N] [-- TUNE ARGS...]
#
# Needs jq and cc. Takes some minutes; not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-identical-bench
cd "$(dirname "$0")/../.."
covrun=$PWD/build/release/tools/covrun/covrun
searches=40
load=0
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --covrun) covrun=$(realpath "$2"); shift 2 ;;
    --searches) searches=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-identical-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
need_built "$covrun"
need_jq

cat >"$work/twin.c" <<'EOF'
#include <stdio.h>

#include "covtune.h"

typedef COVTUNE_T(unused, double) tu; /* declared, never used: every assignment is the same code */

int main(void) {
    volatile double s = 0;
    for (long i = 1; i <= 4000000L; ++i) s += 1.0 / (double)i;
    printf("%.17g\n", s);
    return 0;
}
EOF

search() {
  local name=$1
  shift
  (cd "$work" && "$covrun" tune --source twin.c --values stdout -q --cache-dir "$work/cache" --journal "$name.jsonl" \
      --json "$name.json" "${extra[@]}" "$@" >"$name.table" 2>"$name.err") || true
  [ -f "$work/$name.json" ] || { echo "run-identical-bench: $name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

search first --metric kernel
text=()
for p in $(find "$work/cache" -name program); do
  objcopy -O binary --only-section=.text "$p" "$p.text"
  text+=("$p.text")
done
[ "${#text[@]}" = 2 ] && cmp -s "${text[0]}" "${text[1]}" ||
  { echo "run-identical-bench: the two builds' code differs" >&2; exit 1; }
echo "run-identical-bench: the reference and its twin have the same .text ($(stat -c %s "${text[0]}") bytes)" >&2

start_load "$load"
for i in $(seq "$searches"); do
  order="kernel cpu"
  [ $((i % 2)) = 0 ] && order="cpu kernel"
  for m in $order; do search "$m-$i" --metric "$m"; done
  [ $((i % 10)) = 0 ] && echo "run-identical-bench: $i of $searches (load average $(cut -d' ' -f1 /proc/loadavg))" >&2
done
stop_load

# wilson K N: the 95 % interval of K in N, in percent.
wilson() {
  awk -v k="$1" -v n="$2" 'BEGIN { z = 1.959964; p = k / n; d = 1 + z * z / n;
    c = (p + z * z / (2 * n)) / d; h = z * sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d;
    lo = c - h; if (lo < 0) lo = 0; printf "%.1f %% (%.1f to %.1f %%)", 100 * p, 100 * lo, 100 * (c + h) }'
}
echo "two searches' programs of the same code, $searches searches per metric, load $load busy processes"
printf '%-8s %-34s %-34s %s\n' metric "race called them different" "chose the twin as faster" "race rounds (median)"
for m in kernel cpu; do
  different=0 wrong=0
  rounds=()
  for i in $(seq "$searches"); do
    f=$work/$m-$i.json
    jq -e '[.decision.rivals[] | .ratio_ci95 | select(. != null) | select(.[0] > 1 or .[1] < 1)] | length > 0' "$f" >/dev/null &&
      different=$((different + 1))
    jq -e '.chosen.compact != .reference.compact' "$f" >/dev/null && wrong=$((wrong + 1))
    rounds+=("$(jq .race.rounds "$f")")
  done
  median=$(printf '%s\n' "${rounds[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  printf '%-8s %-34s %-34s %s\n' "$m" "$different: $(wilson "$different" "$searches")" "$wrong: $(wilson "$wrong" "$searches")" "$median"
done
