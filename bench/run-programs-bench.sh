#!/usr/bin/env bash
# Speed of the eight benchmark programs. For each program, in the same
# session and interleaved run by run:
#   kernel  its own score.cov (the harness's timed region), median of the runs;
#   floor   the same maths-library calls with the same arguments and nothing
#           else (bench/programs/floor_calls.c), median;
#   plain C the same loops written plainly in C (bench/programs/plain_kernels.c),
#           median; it must log the same value, or its time means nothing.
# Prints the times and the ratios kernel/floor, plain/floor and kernel/plain.
# A program slower than its plain-C loop by more than the noise margin fails.
#
#   bench/run-programs-bench.sh [--build DIR] [--runs N] [--margin PERCENT] [--cpu N|none] [PROGRAM...]
#
# Every timed process runs on one CPU (default: the last one), so that the
# three measurements of a program share the same core and its neighbours'
# load; --cpu none lets the scheduler place them.
#
# DIR (default build/release) must hold the built programs; floor and plain C
# are compiled here with gcc -O2 -ffp-contract=off. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release
runs=5
margin=5
cpu=$(( $(nproc) - 1 ))
programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --margin) margin=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run-programs-bench: unknown option '$1'" >&2; exit 2 ;;
    *) programs+=("$1"); shift ;;
  esac
done
if [ ${#programs[@]} -eq 0 ]; then
  # family variant name runtime, one line per program of cmake/Programs.cmake
  [ -f "$build/suite-programs.txt" ] || { echo "run-programs-bench: $build is not configured" >&2; exit 2; }
  mapfile -t programs < <(awk '{ print $3 }' "$build/suite-programs.txt")
fi
[ "$runs" -ge 5 ] || { echo "run-programs-bench: at least 5 runs" >&2; exit 2; }
for p in "${programs[@]}"; do
  [ -x "$build/benchmarks/$p" ] || { echo "run-programs-bench: $build/benchmarks/$p is not built" >&2; exit 2; }
done

pin=()
if [ "$cpu" != none ]; then
  command -v taskset >/dev/null || { echo "run-programs-bench: taskset is missing; use --cpu none" >&2; exit 2; }
  pin=(taskset -c "$cpu")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O2 -ffp-contract=off -o "$work/floor_calls" bench/programs/floor_calls.c -lm
gcc -O2 -ffp-contract=off -o "$work/plain_kernels" bench/programs/plain_kernels.c -lm

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.0f", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), CPU $cpu; median of $runs runs; times in ms"
printf '%-13s %9s %9s %8s %9s %8s %8s  %s\n' program kernel floor k/floor "plain C" p/floor k/plain verdict
slower=0
for p in "${programs[@]}"; do
  kernel="" floor="" plain="" token="" plain_token=""
  mkdir -p "$work/run/$p"
  for ((r = 0; r < runs; ++r)); do
    (cd "$work/run/$p" && LD_LIBRARY_PATH=$build/runtime "${pin[@]}" "$build/benchmarks/$p" >/dev/null 2>&1)
    kernel+=" $(cat "$work/run/$p/score.cov")"
    token=$(tail -n 1 "$work/run/$p/log.cov" | tr -d ' ')
    floor+=" $("${pin[@]}" "$work/floor_calls" "$p")"
    read -r t plain_token < <("${pin[@]}" "$work/plain_kernels" "$p")
    plain+=" $t"
  done
  k=$(median <<<"$kernel") f=$(median <<<"$floor") c=$(median <<<"$plain")
  verdict=ok
  if [ "$plain_token" != "$token" ]; then
    verdict="plain C logs $plain_token, the program $token"
  elif awk -v k="$k" -v c="$c" -v m="$margin" 'BEGIN { exit !(k > c * (1 + m / 100)) }'; then
    verdict=SLOWER
    slower=1
  fi
  printf '%-13s %9s %9s %8s %9s %8s %8s  %s\n' "$p" "$(ms "$k")" "$(ms "$f")" "$(ratio "$k" "$f")" \
    "$(ms "$c")" "$(ratio "$c" "$f")" "$(ratio "$k" "$c")" "$verdict"
done
[ $slower -eq 0 ] || { echo "run-programs-bench: a program is slower than its plain-C loop by more than $margin%" >&2; exit 1; }
