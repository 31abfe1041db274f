#!/usr/bin/env bash
# How well and how fast covrun tune chooses, quiet and under a background
# load that the script starts and stops itself. For each program, at each
# load: REPEATS racing searches (the default timing) and one search with
# today's fixed rounds (--baseline COVRUN, an older covrun, else this one
# with --runs 10 --max-runs 10 --confirm 0 --restarts 0 --candidates 12
# --warmup 1), each printed with its timing phase, its choice, whether the
# choice was resolved, the speedup it reports, and its timed runs: of the
# reference, the landmarks (those that are not candidates), the candidates,
# the confirmation, and the warm-ups (one of each timed program, and one of
# each of the confirmation's two). Then, on the machine without the script's load, every
# assignment chosen and the landmarks are timed again side by side, in 20
# interleaved rounds: the re-timed speedups, how close each reported one was,
# how each choice compares with the fastest passing one, and how often the
# repeated searches agree. Last, for every timed landmark and chosen row,
# the median ratio reference / row by each metric taken (kernel time, CPU
# time, and cycles where counted), quiet and loaded, so that the metric whose
# ratios stay steady under load can be read off.
#
#   bench/tune/run-choice-bench.sh [--build DIR] [--baseline COVRUN] [--load N] [--repeats N]
#                                  [--jobs N] [--programs "curvelen trapezoid ..."] [--source NAME=FILE]
#
# Programs: curvelen and sinquad (the families) and the examples trapezoid
# and basel (default: curvelen trapezoid), and with --source NAME=FILE
# (repeatable) a program of yours in tunable form under NAME; --programs ""
# leaves out the others. --load N busy processes (default 12). Needs jq.
# Takes many minutes; not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-choice-bench
invoked_in=$PWD
cd "$(dirname "$0")/../.."
root=$PWD
build=$PWD/build/release
baseline=
load=12
repeats=2
jobs=6
programs="curvelen trapezoid"
declare -A source_of=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --source) source_of[${2%%=*}]=$(cd "$invoked_in" && realpath "${2#*=}"); programs="$programs ${2%%=*}"; shift 2 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-choice-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
covrun=$build/tools/covrun/covrun
need_built "$covrun"
need_jq

subject() {
  tune_subject "$root" "$1" && return
  [ -n "${source_of[$1]:-}" ] && echo "--source ${source_of[$1]}" && return
  bench_fail "unknown program '$1'"
}

# search NAME PROGRAM MODE [ARGS...]: one search, its JSON in $work/NAME.json.
search() {
  local name=$1 program=$2 mode=$3
  shift 3
  local exe=$covrun cache=$work/cache
  local args=()
  if [ "$mode" = fixed ]; then
    if [ -n "$baseline" ]; then exe=$baseline; cache=$work/cache-baseline
    else args=(--runs 10 --max-runs 10 --confirm 0 --restarts 0 --candidates 12 --warmup 1); fi
  fi
  echo "run-choice-bench: $name ..." >&2
  # shellcheck disable=SC2046
  (cd "$work" && "$exe" tune $(subject "$program") --jobs "$jobs" -q --cache-dir "$cache" --journal "$name.jsonl" \
      --json "$name.json" "${args[@]}" "$@" >"$name.table" 2>"$name.err") || true
  [ -f "$work/$name.json" ] || { echo "run-choice-bench: $name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

for program in $programs; do
  for l in 0 "$load"; do
    [ "$l" = 0 ] || start_load "$l"
    for r in $(seq "$repeats"); do search "$program-load$l-race$r" "$program" race; done
    search "$program-load$l-fixed" "$program" fixed
    stop_load
  done
done

printf '%-28s %9s  %-10s %-22s %-26s %s\n' search "timing" resolved "reported speedup" "runs ref/lm/cand/conf/warm" chosen
for f in "$work"/*-race*.json "$work"/*-fixed.json; do
  name=$(basename "$f" .json)
  jq -r --arg name "$name" '
    ([.candidates[] | .compact]) as $cands |
    ([(.landmarks // [])[] | select(.name != "ref" and ((.compact as $c | $cands | index($c)) | not))] | unique_by(.compact)) as $lm |
    ([.candidates[] | select((.rounds // 0) > 0)]) as $timed |
    ((.chosen.confirmation.rounds // 0)) as $conf |
    [$name, .phases.timing.wall_s, (if .decision then (.decision.resolved | tostring) else "-" end),
     (if .chosen.speedup_ci95 then "\(.chosen.speedup * 100 | round / 100)x [\(.chosen.speedup_ci95[0] * 100 | round / 100) .. \(.chosen.speedup_ci95[1] * 100 | round / 100)]" else "\(.chosen.speedup)" end),
     "\(.reference.rounds)/\([$lm[].rounds] | add // 0)/\([$timed[].rounds] | add // 0)/\(2 * $conf)/\(1 + ($lm | length) + ($timed | length) + (if $conf > 0 then 2 else 0 end))",
     .chosen.compact] | @tsv' "$f" |
    awk -F'\t' '{ printf "%-28s %7.1f s  %-10s %-22s %-26s %s\n", $1, $2, $3, $4, $5, $6 }'
done
echo

# The chosen assignments and the landmarks, re-timed side by side on the
# machine without the script's load.
for program in $programs; do
  list=$work/$program.retime
  : >"$list"
  add_chosen_landmarks "$list" "$work/$program"-*.json
  first=$(ls "$work/$program"-load0-race1.json)
  jq -r '(.landmarks // [])[] | select(.name != "ref") | "\(.name) " + (.assignment | to_entries | map("\(.key)=\(.value)") | join(" "))' \
    "$first" >>"$list"
  search "$program-retime" "$program" race --landmarks "$list" --candidates 1 --restarts 0 --runs 20 --max-runs 20 --confirm 0
  echo "$program: re-timed in 20 interleaved rounds, without the script's load"
  jq -r '(.landmarks // [])[] | select(.name != "ref") | [.name, .compact, .speedup, (.speedup_ci95 // [0,0])[0], (.speedup_ci95 // [0,0])[1]] | @tsv' \
    "$work/$program-retime.json" | awk -F'\t' '{ printf "  %-8s %6.2fx [%.2f .. %.2f]  %s\n", $1, $3, $4, $5, $2 }'
  best=$(jq -r '[((.landmarks // [])[] | select(.name != "ref")), .candidates[] | select(.pass and .speedup != null) | .speedup] + [1] | max' \
    "$work/$program-retime.json")
  echo "  the fastest passing one re-timed: ${best}x"
  for f in "$work/$program"-load*.json; do
    name=$(basename "$f" .json)
    jq -r --slurpfile re "$work/$program-retime.json" --arg name "$name" --argjson best "$best" '
      (.chosen.compact) as $c | (.chosen.speedup // .chosen.selection.speedup) as $reported |
      ([($re[0].landmarks // [])[], $re[0].candidates[] | select(.compact == $c) | .speedup] + (if $c == $re[0].reference.compact then [1] else [] end) | first) as $now |
      "  \($name): chosen re-timed \($now // "?")x = \((($now // 0) / $best * 1000 | round) / 1000) of the fastest; reported \($reported)x, \(if $now then ((($reported / $now - 1) * 1000 | round) / 10 | tostring) + "% off" else "-" end)"' "$f"
  done
  for l in 0 "$load"; do
    agree=$(for f in "$work/$program"-load"$l"-race*.json; do jq -r .chosen.compact "$f"; done | sort | uniq -c | sort -rn | head -1 | awk '{print $1}')
    echo "  load $l: $agree of $repeats racing searches chose the same assignment"
  done
done
echo

# The metrics: median ratio reference / row, by round, quiet and loaded.
echo "metric ratios (median over rounds of reference / row), quiet | loaded"
for program in $programs; do
  for l in 0 "$load"; do
    f=$work/$program-load$l-race1.json
    jq -r --arg tag "$program load $l" '
      def med: sort | if length == 0 then null else .[length / 2 | floor] end;
      .reference as $ref |
      def ratios($row; $key): [range(0; $row.measures.round | length) as $i |
          ($ref.measures.round | index($row.measures.round[$i])) as $j |
          if $j == null or $row.measures[$key] == null or $ref.measures[$key] == null then empty
          else $ref.measures[$key][$j] / $row.measures[$key][$i] end];
      ((.landmarks // []) + [.chosen]) | map(select(. != null and .measures != null and .compact != $ref.compact)) | .[] |
        [$tag, (.name // "chosen"), (ratios(.; "kernel_ns") | med), (ratios(.; "cpu_ns") | med),
         (ratios(.; "cycles") | med)] | @tsv' "$f"
  done
done | awk -F'\t' '{ printf "  %-20s %-8s kernel %6s  cpu %6s  cycles %s\n", $1, $2, substr($3, 1, 6), substr($4, 1, 6), ($5 == "" ? "-" : substr($5, 1, 6)) }'
