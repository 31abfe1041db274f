#!/usr/bin/env bash
# What one benchmark program does to its working directory, its output and
# its exit status, run by run:
#   1. failing specification, fresh directory (under the call counter, if given);
#   2. the same directory, a specification the result passes, extra arguments;
#   3. the same directory, the clock system call failing;
#   4. a fresh directory with no spec.cov (in parallel with 1);
#   5. a fresh directory where score.cov cannot be opened (in parallel with 1);
#   6. the same directory as 1 to 3, the second clock read failing, after the
#      kernel has run (when CLOCK_FAILS_AT names the preloadable library).
#
#   run_behaviour.sh PROGRAM NO_CLOCK [CALL_COUNTER_LIB "sin=N sinf=N acosf=N"]
set -u
program=$1 no_clock=$2 counter=${3:-} expected_counts=${4:-}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_file() {  # path, exact expected content (printf format-free)
  local got
  got=$(od -An -c "$1" 2>/dev/null | tr -s ' ')
  [ "$(cat "$1" 2>/dev/null; echo x)" = "$2"x ] || fail "$1 holds [$got], expected [$(printf '%s' "$2" | od -An -c | tr -s ' ')]"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

zero=00000000000000000000
zero_delta="#delta
$zero "
plus_one=0000000000000080FF3F
token_re='^[0-9A-F]{20} $'

# A completed run: status 0, the verdict on stdout and in sat.cov, nothing on
# stderr unless allowed, one line of decimal digits in score.cov.
check_completed_run() {  # dir, verdict, stderr-allowed
  local d=$1
  [ "$(cat "$d/status")" = 0 ] || fail "$d: exit status $(cat "$d/status"), expected 0"
  expect_file "$d/stdout" "$2
"
  expect_file "$d/sat.cov" "$2
"
  grep -qxE '[0-9]+' "$d/score.cov" && [ "$(wc -l <"$d/score.cov")" = 1 ] ||
    fail "$d: score.cov is not one line of digits: [$(cat "$d/score.cov" 2>/dev/null)]"
  if [ "$3" = quiet ] && [ -s "$d/stderr" ]; then fail "$d: unexpected standard error: $(cat "$d/stderr")"; fi
}

run() {  # dir, prefix command..., then the program's arguments after --
  local d=$1; shift
  local pre=()
  while [ "$1" != -- ]; do pre+=("$1"); shift; done
  shift
  (cd "$d" && "${pre[@]}" "$program" "$@" >stdout 2>stderr; echo $? >status)
}

# Runs 1, 4 and 5 in parallel.
mkdir "$work/main" "$work/nospec" "$work/noscore" "$work/noscore/score.cov"
printf '#ideal\n%s \n%s\n' "$plus_one" "$zero_delta" >"$work/main/spec.cov"
if [ -n "$counter" ]; then
  run "$work/main" env LD_PRELOAD="$counter" COVLOG_CALL_COUNTS="$work/counts" -- &
else
  run "$work/main" env -- &
fi
run "$work/nospec" env -- &
run "$work/noscore" env -- &
wait

# Run 1.
check_completed_run "$work/main" false quiet
[ "$(wc -c <"$work/main/log.cov")" = 30 ] || fail "run 1: log.cov has $(wc -c <"$work/main/log.cov") bytes, expected 30"
[ "$(sed -n 1p "$work/main/log.cov")" = "#result" ] || fail "run 1: log.cov does not start with #result"
token=$(sed -n '2p' "$work/main/log.cov")
[[ $token =~ $token_re ]] || fail "run 1: second line of log.cov is not a token and a space: [$token]"
token=${token% }
cp "$work/main/log.cov" "$work/log.after1"
if [ -n "$counter" ]; then
  got=$(tr '\n' ' ' <"$work/counts" | sed 's/ $//')
  want=$(printf '%s\n' $expected_counts | tr '=' ' ' | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "maths-library calls: got [$got], expected [$want]"
fi

# Run 4: no spec.cov.
check_completed_run "$work/nospec" false noisy
grep -q "^covlog: .*'spec.cov'" "$work/nospec/stderr" ||
  fail "missing spec.cov: no message on standard error (got: $(cat "$work/nospec/stderr"))"
expect_file "$work/nospec/log.cov" "#result
$token 
"

# Run 5: score.cov is a directory. A message, and nothing else changes.
[ "$(cat "$work/noscore/status")" = 0 ] || fail "unopenable score.cov: exit status $(cat "$work/noscore/status")"
expect_file "$work/noscore/stdout" "false
"
grep -q "^covlog: .*'score.cov'" "$work/noscore/stderr" ||
  fail "unopenable score.cov: no message on standard error (got: $(cat "$work/noscore/stderr"))"
expect_file "$work/noscore/log.cov" "#result
$token 
"

# Run 2: a passing specification, and arguments that must change nothing.
printf '#ideal\n%s \n%s\n' "$token" "$zero_delta" >"$work/main/spec.cov"
run "$work/main" env -- --help -x 1 spec.cov
check_completed_run "$work/main" true quiet
expect_file "$work/main/log.cov" "$(cat "$work/log.after1")
#result
$token 
"

# Run 3: the clock fails; nothing may change.
mkdir "$work/before"
cp -p "$work/main/log.cov" "$work/main/sat.cov" "$work/main/score.cov" "$work/before/"
run "$work/main" "$no_clock" --
[ "$(cat "$work/main/status")" = 255 ] || fail "failing clock: exit status $(cat "$work/main/status"), expected 255"
expect_file "$work/main/stdout" "clock_gettime(MONOTONIC/REALTIME) failed"
for f in log.cov sat.cov score.cov; do
  cmp -s "$work/before/$f" "$work/main/$f" || fail "failing clock: $f changed"
done

# Run 6: the clock fails at the end read; the kernel ran, nothing may change.
if [ -n "${CLOCK_FAILS_AT:-}" ]; then
  run "$work/main" env LD_PRELOAD="$CLOCK_FAILS_AT" COVLOG_FAILING_CLOCK_READ=2 --
  [ "$(cat "$work/main/status")" = 255 ] || fail "failing end read: exit status $(cat "$work/main/status"), expected 255"
  expect_file "$work/main/stdout" "clock_gettime(MONOTONIC/REALTIME) failed"
  for f in log.cov sat.cov score.cov; do
    cmp -s "$work/before/$f" "$work/main/$f" || fail "failing end read: $f changed"
  done
fi

if [ $failures -ne 0 ]; then
  echo "$(basename "$program"): $failures failure(s)" >&2
  exit 1
fi
echo "$(basename "$program"): token $token; all run-behaviour checks passed"
