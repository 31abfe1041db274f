#!/usr/bin/env bash
# Which metric gives steadier choices: the same search of each program with
# --metric kernel and with --metric cpu, quiet and under a background load
# of busy processes that the script starts and stops itself, REPEATS times
# each, the two metrics interleaved (kernel first in odd repeats, cpu first
# in even ones). Each search is printed with its timing phase, whether the
# race resolved the choice, the speedup it reported with its interval and
# the choice. Then, without the script's load, every assignment chosen is
# timed again beside the reference in ROUNDS interleaved rounds by kernel
# time (what a user of the program waits for), and each search's choice is
# shown with that re-timed speedup and its 95 % interval, and its median
# ratio of CPU time over the same rounds. Last, per metric and load, how
# many searches chose the most frequent assignment.
#
#   bench/tune/run-metric-bench.sh [--covrun EXE] [--load N] [--repeats N] [--rounds N]
#                                  [--jobs N] [--programs "curvelen trapezoid basel"] [-- TUNE ARGS...]
#
# --covrun defaults to build/release's; an installed copy keeps the bench
# apart from a rebuild of the tree. Arguments after -- go to every search
# (--metric is the script's). Needs jq. Takes many minutes; not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-metric-bench
cd "$(dirname "$0")/../.."
root=$PWD
covrun=$PWD/build/release/tools/covrun/covrun
load=12
repeats=2
rounds=20
jobs=6
programs="curvelen"
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --covrun) covrun=$(realpath "$2"); shift 2 ;;
    --load) load=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-metric-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
need_built "$covrun"
need_jq

subject() {
  tune_subject "$root" "$1" && return
  bench_fail "unknown program '$1'"
}

# search NAME PROGRAM [ARGS...]: one search, its JSON in $work/NAME.json.
search() {
  local name=$1 program=$2
  shift 2
  echo "run-metric-bench: $name (load average $(cut -d' ' -f1 /proc/loadavg)) ..." >&2
  # shellcheck disable=SC2046
  (cd "$work" && "$covrun" tune $(subject "$program") --jobs "$jobs" -q --cache-dir "$work/cache" \
      --journal "$name.jsonl" --json "$name.json" "${extra[@]}" "$@" >"$name.table" 2>"$name.err") || true
  [ -f "$work/$name.json" ] || { echo "run-metric-bench: $name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

loads="0 $load"
for program in $programs; do
  for l in $loads; do
    [ "$l" = 0 ] || start_load "$l"
    for r in $(seq "$repeats"); do
      order="kernel cpu"
      [ $((r % 2)) = 0 ] && order="cpu kernel"
      for m in $order; do search "$program-load$l-$m-$r" "$program" --metric "$m"; done
    done
    stop_load
  done
done

ci() { jq -r "if $1 then \"\(($2) * 100 | round / 100)x [\(($1)[0] * 100 | round / 100) .. \(($1)[1] * 100 | round / 100)]\" else \"\(($2) // \"-\")x\" end"; }

for program in $programs; do
  # Every chosen assignment, re-timed as a landmark beside the reference.
  list=$work/$program.retime
  : >"$list"
  add_chosen_landmarks "$list" "$work/$program"-load*.json
  if [ -s "$list" ]; then
    search "$program-retime" "$program" --metric kernel --landmarks "$list" --candidates 1 --restarts 0 \
      --runs "$rounds" --max-runs "$rounds" --confirm 0
  fi
  echo
  echo "$program (re-timed: $rounds interleaved rounds by kernel time, without the script's load)"
  printf '  %-26s %8s  %-8s %-24s %-24s %-8s %s\n' search timing resolved "reported [95% CI]" "re-timed [95% CI]" "cpu" chosen
  for f in "$work/$program"-load*.json; do
    name=$(basename "$f" .json)
    reported=$(jq '.chosen' "$f" | ci '.speedup_ci95' '.speedup')
    compact=$(jq -r '.chosen.compact' "$f")
    if [ "$compact" = "$(jq -r '.reference.compact' "$f")" ]; then
      retimed="1x (the reference)"
      cpu=1
    else
      row=$(jq --arg c "$compact" '[(.landmarks // [])[] | select(.compact == $c)] | first' "$work/$program-retime.json")
      retimed=$(echo "$row" | ci '.speedup_ci95' '.speedup')
      cpu=$(jq -r --slurpfile re "$work/$program-retime.json" --arg c "$compact" '
        def med: sort | if length == 0 then null else .[length / 2 | floor] end;
        ($re[0].reference.measures) as $ref | ([($re[0].landmarks // [])[] | select(.compact == $c)] | first.measures) as $m |
        [range(0; $m.round | length) as $i | ($ref.round | index($m.round[$i])) as $j |
         if $j == null then empty else $ref.cpu_ns[$j] / $m.cpu_ns[$i] end] | med * 1000 | round / 1000' "$f")
    fi
    jq -r --arg name "$name" --arg reported "$reported" --arg retimed "$retimed" --arg cpu "$cpu" \
      '[$name, .phases.timing.wall_s, (.decision.resolved | tostring), $reported, $retimed, $cpu, .chosen.compact] | @tsv' "$f" |
      awk -F'\t' '{ printf "  %-26s %6.1f s  %-8s %-24s %-24s %-8s %s\n", $1, $2, $3, $4, $5, $6, $7 }'
  done
  # What CPU time holds besides the kernel: the program's start and its
  # writing of results, which pull the CPU time's ratios towards 1.
  [ -f "$work/$program-retime.json" ] && jq -r '
    def med: sort | if length == 0 then null else .[length / 2 | floor] end;
    .reference.measures as $m | ([range(0; $m.kernel_ns | length) | $m.cpu_ns[.] - $m.kernel_ns[.]] | med) as $extra |
    ($m.kernel_ns | med) as $k |
    "  the reference: CPU time less kernel time \($extra / 1e6 * 100 | round / 100) ms (median), beside a kernel of \($k / 1e6 * 10 | round / 10) ms (\($extra / $k * 1000 | round / 10) %)"' \
    "$work/$program-retime.json"
  for l in $loads; do
    for m in kernel cpu; do
      agree=$(for f in "$work/$program"-load"$l"-"$m"-*.json; do jq -r .chosen.compact "$f"; done | sort | uniq -c | sort -rn | head -1 | awk '{print $1}')
      echo "  load $l, --metric $m: $agree of $repeats searches chose the same assignment"
    done
  done
done
