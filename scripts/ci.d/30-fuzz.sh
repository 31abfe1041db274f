#!/usr/bin/env bash
# Bounded fuzzing: builds the libFuzzer targets with clang in build/fuzz
# (preset fuzz) and runs each for FUZZ_SECONDS (default 20) from its
# committed seed corpus.
# Any crash, sanitizer report, property failure, leak or hang fails CI; the
# input that caused it is kept in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${FUZZ_BUILD:-$root/build/fuzz}  # another build tree, for trying this by hand
seconds=${FUZZ_SECONDS:-20}

cmake --preset fuzz -B "$build" >/dev/null
# The list is taken once: piped into grep -q, ninja could die of SIGPIPE
# when grep stops at the first match, and pipefail would then leave out a
# target that exists.
known=$(ninja -C "$build" -t targets all)
targets=()
for dir in "$root"/fuzz/corpus/*/; do
  t=$(basename "$dir")
  # covrun_decode exists only once the driver does.
  if grep -q "^fuzz_$t:" <<<"$known"; then targets+=("$t"); fi
done
[ ${#targets[@]} -gt 0 ] || { echo "30-fuzz: no fuzz targets configured" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$build/findings/$t"
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" "$work/$t" "$root/fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "30-fuzz: $t: $(grep -h 'stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}') runs, no finding" >&2
  else
    echo "30-fuzz: $t: FINDING (input kept in $build/findings/$t/):" >&2
    tail -n 40 "$work/$t.log" >&2
    failed=1
  fi
done
exit $failed
