#!/usr/bin/env bash
# What a search costs against the fewest evaluations that show its answer,
# on generated programs whose answer is known. Each program is a chain of
# stencil stages of 7 quantities (the argument, five locals, the result),
# written plainly (double everywhere) and annotated by covrun annotate; every
# fourth stage adds a term that only a double can hold (v * 1e-9 plus 1,
# less 1, times 1e9; the annotated copy computes each in the type of the
# quantity it starts from), so its quantity `big` must stay double and
# every other quantity can be float. The oracle shows that answer with k + 2
# evaluations for k such stages: the reference, the answer, and each `big`
# lowered alone. For each program (default 16, 64 and 256 quantities), one
# search at 1e-4 with tune's defaults and a fresh build cache: the
# quantities, the evaluations made and their ratio to the oracle's, those
# never read (`unused`), the builds, covrun's peak resident memory
# (/usr/bin/time -v), the JSON's and the journal's size and the accuracy
# phase's wall time. The counts are exact and the same on every run; the
# memory and sizes nearly so; the wall time is one run on a shared machine,
# shown for scale only. Then the goals: the 1-minimal assignment is the
# known answer on every program; on the largest (at least 256 quantities)
# the evaluations stay within 30 times the oracle's, the peak memory under
# 200 MB and the JSON under 2 MB.
#
#   bench/tune/run-search-cost-bench.sh [--build DIR] [--jobs N] [--quantities N,N,...]
#   bench/tune/run-search-cost-bench.sh --generate N DIR   # only write the plain program of N quantities
#
# DIR (default build/release) must hold covrun, covrun-annotate and liblog;
# --jobs defaults to 6; --quantities are rounded up to whole stages of 7.
# Needs jq and /usr/bin/time. Exits 1 when a goal is missed. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-search-cost-bench
start_dir=$PWD
cd "$(dirname "$0")/../.."
build=$PWD/build/release
jobs=6
sizes=16,64,256
generate_only=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --quantities) sizes=$2; shift 2 ;;
    --generate) generate_only=("$2" "$3"); shift 3 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-search-cost-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
need_built "$covrun" "$build/tools/covrun/covrun-annotate"
need_jq
[ -x /usr/bin/time ] || { echo "run-search-cost-bench: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

# Stage $1; every fourth one holds the term only a double keeps.
stage_text() {
  local k=$1
  if (( k % 4 == 0 )); then
    cat <<EOF
static double s$k(double x) {
    double a = x * 0.5;
    double b = a + 0.25;
    double c = b * 1.5;
    double d = c - a;
    double big = x * 1e-9;
    big = big + 1.0;
    return d * 0.5 + (big - 1.0) * 1e9;
}

EOF
  else
    cat <<EOF
static double s$k(double x) {
    double a = x * 0.5;
    double b = a + 0.25;
    double c = b * 1.5;
    double d = c - a;
    double e = d * 0.75 + 0.125;
    return e + x * 0.25;
}

EOF
  fi
}

# A program of $1 stages: each stage reads the one before, and the result
# sums every stage's value, so that no stage's term fades along the chain.
generate() {
  local stages=$1 dir=$2
  mkdir -p "$dir"
  {
    echo '/* Generated: the search-cost benchmark'"'"'s stencil chain, plain C. */'
    echo '#include <stdint.h>'
    echo '#include <stdio.h>'
    echo '#include "covlog.h"'
    echo
    for ((k = 0; k < stages; ++k)); do stage_text "$k"; done
    echo 'static double chain(double x) {'
    echo '    double v = x;'
    echo '    double sum = 0;'
    for ((k = 0; k < stages; ++k)); do echo "    v = s$k(v);"; echo '    sum += v;'; done
    echo '    return sum;'
    echo '}'
    cat <<EOF

int main(void) {
    const int64_t start = current_time_ns();
    const double result = chain(0.75);
    const int64_t end = current_time_ns();
    cov_log("result", "log.cov", 1, (long double)result);
    cov_check("log.cov", "spec.cov", 1);
    FILE *score = fopen("score.cov", "w");
    if (score == NULL) return 1;
    fprintf(score, "%ld\n", (long)(end - start));
    fclose(score);
    return 0;
}
EOF
  } > "$dir/main.c"
}

if [ ${#generate_only[@]} -gt 0 ]; then
  case ${generate_only[1]} in /*) ;; *) generate_only[1]=$start_dir/${generate_only[1]} ;; esac
  generate $(( (generate_only[0] + 6) / 7 )) "${generate_only[1]}"
  exit 0
fi

printf '%-10s %6s %6s %9s %6s %6s %9s %9s %9s %12s\n' quantities evals oracle ratio unused builds "peak RSS" JSON journal "accuracy wall"
status=0
declare -A ratio rss json_kb
largest=
IFS=, read -r -a size_list <<< "$sizes"
for size in "${size_list[@]}"; do
  stages=$(( (size + 6) / 7 ))
  generate "$stages" "$work/plain$size"
  "$covrun" annotate -o "$work/copy$size" "$work/plain$size/main.c" 2>/dev/null
  json=$work/$size.json journal=$work/$size.jsonl
  (cd "$work" && /usr/bin/time -v -o "$work/$size.time" "$covrun" tune --source "$work/copy$size/main.c" \
     --threshold 1e-4 --jobs "$jobs" --runs 1 --warmup 0 --cache-dir "$work/cache-$size" \
     --journal "$journal" --json "$json" -q > /dev/null 2> "$work/$size.err") ||
    { echo "run-search-cost-bench: the search of $size quantities failed:" >&2; cat "$work/$size.err" >&2; exit 1; }
  k=$(( (stages + 3) / 4 ))
  oracle=$(( k + 2 ))
  evals=$(jq '.counts.evaluations' "$json")
  # The known answer: every quantity float but each sensitive stage's big.
  wrong=$(jq '[.quantities[] as $q | select((.minimal.assignment[$q] == "double") != ($q | test("(^|__)big$")))] | length' "$json")
  [ "$wrong" = 0 ] || { echo "run-search-cost-bench: $size quantities: $wrong quantities away from the known answer" >&2; status=1; }
  ratio[$size]=$(awk -v e="$evals" -v o="$oracle" 'BEGIN { printf "%.1f", e / o }')
  rss[$size]=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$size.time")
  json_kb[$size]=$(( $(stat -c %s "$json") / 1024 ))
  printf '%-10s %6s %6s %8sx %6s %6s %6s MB %6s kB %6s kB %10.1f s\n' "$(jq '.quantities | length' "$json")" "$evals" "$oracle" \
    "${ratio[$size]}" "$(jq '.counts.unused' "$json")" "$(jq '.counts.compilations' "$json")" $(( rss[$size] / 1024 )) \
    "${json_kb[$size]}" $(( $(stat -c %s "$journal") / 1024 )) "$(jq '.phases.accuracy.wall_s' "$json")"
  largest=$size
done

echo
goal() {  # description, figure, met (yes/no)
  printf '%-62s %-22s %s\n' "$1" "$2" "$3"
  [ "$3" = yes ] || status=1
}
goal "every program: the 1-minimal assignment is the known answer" "" "$([ $status = 0 ] && echo yes || echo NO)"
goal "$largest quantities: evaluations within 30x the oracle's" "${ratio[$largest]}x" \
  "$(awk -v r="${ratio[$largest]}" 'BEGIN { print (r <= 30) ? "yes" : "NO" }')"
goal "$largest quantities: peak memory under 200 MB" "$(( rss[$largest] / 1024 )) MB" \
  "$([ $(( rss[$largest] / 1024 )) -lt 200 ] && echo yes || echo NO)"
goal "$largest quantities: JSON under 2 MB" "${json_kb[$largest]} kB" "$([ "${json_kb[$largest]}" -lt 2048 ] && echo yes || echo NO)"
goal "the largest program has at least 256 quantities" "$largest" "$([ "$largest" -ge 256 ] && echo yes || echo NO)"
exit $status
