#!/usr/bin/env bash
# Flat delta debugging against the hierarchical search on generated programs
# with many quantities. Each program is written plainly (double everywhere)
# over several header files of functions, annotated by covrun annotate, and
# tuned at 1e-6 by both strategies with a fresh build cache each; most
# functions' values reach the result weighted by 1e-3, every fifth one
# cancels (1 + 8 x 1e-9 - 1) at full weight, so that the quantities of a
# few functions must stay double and most need not. For each program and strategy: quantities,
# the evaluations the search consulted (as many as --jobs 1 makes; with
# --candidates 1 no raising of the result is built),
# the evaluations made in all, quantities
# the 1-minimal assignment lowers, and the wall time of the accuracy phase. Then the goals, on the largest program (at least
# 200 quantities): the hierarchical search needs at most a third of flat
# delta debugging's evaluations and lowers at least as many quantities.
# The smaller programs show from how many quantities on the hierarchical
# search pays, which is where covrun tune makes it the default.
#
#   bench/tune/run-hierarchy-bench.sh [--build DIR] [--jobs N] [--functions N,N,...]
#   bench/tune/run-hierarchy-bench.sh --generate N DIR    # only write the plain program of N functions
#
# DIR (default build/release) must hold covrun, covrun-annotate and liblog;
# --jobs defaults to the cores; --functions the programs' sizes, in
# functions of 10 quantities (default 2,4,8,20). Needs jq. Exits 1 when a
# goal is missed. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-hierarchy-bench
start_dir=$PWD
cd "$(dirname "$0")/../.."
build=$PWD/build/release
jobs=$(nproc)
sizes=2,4,8,20
generate_only=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --functions) sizes=$2; shift 2 ;;
    --generate) generate_only=("$2" "$3"); shift 3 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-hierarchy-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
need_built "$covrun" "$build/tools/covrun/covrun-annotate"
need_jq

# One function of ten quantities (x, a1..a8 and the result). A sensitive
# one sums x * 1e-9 onto 1, which float cannot hold, so all but its result
# must stay double; in the others every quantity may be float.
function_text() {
  local name=$1 sensitive=$2
  if [ "$sensitive" = 1 ]; then
    cat <<EOF
static double $name(double x) {
    double a1 = 1.0 + x * 1e-9;
    double a2 = a1 + x * 1e-9;
    double a3 = a2 + x * 1e-9;
    double a4 = a3 + x * 1e-9;
    double a5 = a4 + x * 1e-9;
    double a6 = a5 + x * 1e-9;
    double a7 = a6 + x * 1e-9;
    double a8 = a7 + x * 1e-9;
    return (a8 - 1.0) * 1e8;
}

EOF
  else
    cat <<EOF
static double $name(double x) {
    double a1 = x * 0.5 + 0.125;
    double a2 = a1 * a1 + 0.25;
    double a3 = a2 * 0.75 + a1;
    double a4 = a3 - a2 * 0.5;
    double a5 = a4 * 1.5 + 0.0625;
    double a6 = a5 * a1 + a2;
    double a7 = a6 * 0.25 + a3;
    double a8 = a7 - a4 * 0.125;
    return a8;
}

EOF
  fi
}

# A program of $1 functions over at most four headers.
generate() {
  local functions=$1 dir=$2
  mkdir -p "$dir"
  local files=$(( functions < 4 ? functions : 4 ))
  local terms=""
  for ((k = 0; k < files; ++k)); do
    {
      echo "/* Generated: functions $k, $((k + files)), ... of the hierarchy benchmark. */"
      for ((f = k; f < functions; f += files)); do
        function_text "f$f" $(( f % 5 == 0 ? 1 : 0 ))
      done
    } > "$dir/part$k.h"
  done
  for ((f = 0; f < functions; ++f)); do
    if (( f % 5 == 0 )); then terms+=" + f$f(x)"; else terms+=" + 1e-3 * f$f(x)"; fi
  done
  {
    echo '/* Generated: the hierarchy benchmark'"'"'s program, plain C. */'
    echo '#include <stdint.h>'
    echo '#include <stdio.h>'
    echo '#include "covlog.h"'
    for ((k = 0; k < files; ++k)); do echo "#include \"part$k.h\""; done
    cat <<EOF

static volatile int steps = 20000;

static double kernel(void) {
    const int n = steps;
    const double h = 1.0 / n;
    double acc = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i * h;
        acc += 0${terms};
    }
    return acc * h;
}

int main(void) {
    const int64_t start = current_time_ns();
    const double result = kernel();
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
  generate "${generate_only[0]}" "${generate_only[1]}"
  exit 0
fi

lowered() {  # quantities the 1-minimal assignment lowers
  jq '[.quantities[] as $q | select(.minimal.assignment[$q] != .defaults[$q])] | length' "$1"
}

printf '%-10s %-13s %10s %9s %6s %8s %14s\n' functions strategy quantities searched evals lowered "accuracy wall"
declare -A evals low
largest=
IFS=, read -r -a size_list <<< "$sizes"
for functions in "${size_list[@]}"; do
  generate "$functions" "$work/plain$functions"
  "$covrun" annotate -o "$work/copy$functions" "$work/plain$functions"/*.c "$work/plain$functions"/*.h 2>/dev/null
  for strategy in dd hierarchical; do
    json=$work/$functions-$strategy.json
    (cd "$work" && "$covrun" tune --source "$work/copy$functions/main.c" --strategy "$strategy" --jobs "$jobs" \
       --runs 1 --warmup 0 --candidates 1 --cache-dir "$work/cache-$functions-$strategy" \
       --journal "$work/$functions-$strategy.jsonl" --json "$json" -q > /dev/null)
    # Consulted: the evaluations the search read, the same at every --jobs
    # (the others were made ahead of need by spare jobs).
    low[$functions-$strategy]=$(lowered "$json")
    # --candidates 1 leaves no room for a raising of the result: none is built.
    evals[$functions-$strategy]=$(jq '.counts.evaluations - .counts.unused' "$json")
    printf '%-10s %-13s %10s %9s %6s %8s %12.1f s\n' "$functions" "$strategy" "$(jq '.quantities | length' "$json")" \
      "${evals[$functions-$strategy]}" "$(jq '.counts.evaluations' "$json")" "${low[$functions-$strategy]}" \
      "$(jq '.phases.accuracy.wall_s // 0' "$json")"
  done
  largest=$functions
done

echo
status=0
goal() {  # description, figure, met (yes/no)
  printf '%-62s %-24s %s\n' "$1" "$2" "$3"
  [ "$3" = yes ] || status=1
}
q=$(jq '.quantities | length' "$work/$largest-dd.json")
d=${evals[$largest-dd]} h=${evals[$largest-hierarchical]}
goal "$q quantities: hierarchical searches with <= 1/3 of dd's evaluations" "$h / $d" "$([ $((3 * h)) -le "$d" ] && echo yes || echo NO)"
goal "$q quantities: hierarchical lowers >= as many as dd" \
  "${low[$largest-hierarchical]} / ${low[$largest-dd]}" \
  "$([ "${low[$largest-hierarchical]}" -ge "${low[$largest-dd]}" ] && echo yes || echo NO)"
goal "the largest program has at least 200 quantities" "$q" "$([ "$q" -ge 200 ] && echo yes || echo NO)"
exit $status
