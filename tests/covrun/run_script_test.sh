#!/usr/bin/env bash
# scripts/run.sh in a copy of the tree whose cmake, apt-get and deps.sh
# only note that they were called: --help must print its usage (and
# covrun's once covrun is built) without installing or building anything,
# and the build takes its job count from JOBS.
# Usage: run_script_test.sh RUN_SH COVRUN
set -euo pipefail
run_sh=$1 covrun=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
calls=$work/calls
fake=$work/root
mkdir -p "$fake/scripts" "$work/bin"
cp "$run_sh" "$fake/scripts/run.sh"
printf '#!/bin/sh\necho "deps.sh" >>"%s"\n' "$calls" >"$fake/scripts/deps.sh"
for tool in cmake apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH=$work/bin:$PATH
fail() { echo "run_script_test: $*" >&2; exit 1; }

# Not built yet: its own usage only.
out=$(bash "$fake/scripts/run.sh" --help)
grep -q '^Usage: bash scripts/run.sh' <<<"$out" || fail "no usage in: $out"
grep -q 'JOBS' <<<"$out" || fail "usage does not name JOBS: $out"
grep -q 'covrun is not built yet' <<<"$out" || fail "no word about covrun in: $out"
[ ! -e "$calls" ] || fail "--help ran: $(cat "$calls")"

# Built: covrun's help for the command asked about follows.
mkdir -p "$fake/build/release/tools/covrun"
ln -s "$covrun" "$fake/build/release/tools/covrun/covrun"
out=$(bash "$fake/scripts/run.sh" run -h)
grep -q '^Usage: bash scripts/run.sh' <<<"$out" || fail "no usage in: $out"
grep -q '^Usage: covrun run' <<<"$out" || fail "no help of covrun run in: $out"
[ ! -e "$calls" ] || fail "-h ran: $(cat "$calls")"

# A run: deps, configure, build with JOBS jobs, then covrun with the arguments.
rm "$fake/build/release/tools/covrun/covrun"
printf '#!/bin/sh\necho "covrun $*" >>"%s"\n' "$calls" >"$fake/build/release/tools/covrun/covrun"
chmod +x "$fake/build/release/tools/covrun/covrun"
JOBS=3 bash "$fake/scripts/run.sh" --runs 2 >/dev/null 2>&1
expected="deps.sh
cmake --preset release
cmake --build --preset release --parallel 3
covrun --bin-dir $fake/build/release/benchmarks --lib-dir $fake/build/release/runtime --runs 2"
[ "$(cat "$calls")" = "$expected" ] || fail "calls: $(cat "$calls")"
rm "$calls"
( unset JOBS; bash "$fake/scripts/run.sh" >/dev/null 2>&1 )
grep -qx "cmake --build --preset release --parallel $(nproc)" "$calls" || fail "default jobs: $(cat "$calls")"
rm "$calls"
for bad in 0 -1 two 08; do
  if JOBS=$bad bash "$fake/scripts/run.sh" >/dev/null 2>"$work/err"; then fail "JOBS='$bad' accepted"; fi
  grep -q 'JOBS must be a whole number' "$work/err" || fail "JOBS='$bad': $(cat "$work/err")"
done
[ ! -e "$calls" ] || fail "a bad JOBS still ran: $(cat "$calls")"
echo "run.sh: help without building, JOBS reaches the build"
