#!/usr/bin/env bash
# Memory errors: the eight benchmark programs of build/release, each in its
# own scratch directory with a spec.cov, all at once under valgrind memcheck;
# then `covrun decode` on a clean, a damaged and an odd file. Valgrind does
# x87 extended arithmetic at double precision, so results and verdicts differ
# from a native run: only valgrind's own error status counts here.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${VALGRIND_BUILD:-$root/build/release}  # another build tree, for trying this by hand
bin=$build/benchmarks
lib=$build/runtime
covrun=$build/tools/covrun/covrun
list=$build/suite-programs.txt  # family variant name runtime, from cmake/Programs.cmake
if [ ! -f "$list" ]; then
  echo "40-valgrind: skipped: $build is not configured (no $list)" >&2
  exit 0
fi
mapfile -t programs < <(awk '{ print $3 }' "$list")
vg_error=99  # not a status that any of the programs uses

missing=()
for p in "${programs[@]}"; do [ -x "$bin/$p" ] || missing+=("$p"); done
if [ ${#missing[@]} -eq ${#programs[@]} ]; then
  echo "40-valgrind: skipped: no benchmark programs in $bin (not built yet)" >&2
  exit 0
fi
[ ${#missing[@]} -eq 0 ] || { echo "40-valgrind: missing programs: ${missing[*]}" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck() {  # log file, command...
  local log=$1; shift
  valgrind --tool=memcheck --error-exitcode=$vg_error --leak-check=full --errors-for-leak-kinds=definite \
    --track-origins=yes --log-file="$log" "$@"
}

pids=()
for p in "${programs[@]}"; do
  mkdir "$work/$p"
  printf '#ideal\n0000000000000080FF3F \n#delta\n0000000000000080FE3F \n' >"$work/$p/spec.cov"
  # _b and _c find liblog.so by the loader's ordinary search.
  (cd "$work/$p" && LD_LIBRARY_PATH=$lib memcheck "$work/$p.vg" "$bin/$p" >stdout 2>stderr) &
  pids+=($!)
done
failed=0
for i in "${!programs[@]}"; do
  p=${programs[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  if [ $status -eq $vg_error ]; then
    echo "40-valgrind: $p: memory errors:" >&2; cat "$work/$p.vg" >&2; failed=1
  elif [ $status -ne 0 ]; then
    echo "40-valgrind: $p: exit status $status under valgrind" >&2; cat "$work/$p.vg" "$work/$p/stderr" >&2; failed=1
  elif [ ! -s "$work/$p/log.cov" ] || [ ! -s "$work/$p/sat.cov" ] || [ ! -s "$work/$p/score.cov" ]; then
    echo "40-valgrind: $p: did not leave log.cov, sat.cov and score.cov" >&2; failed=1
  else
    echo "40-valgrind: $p: clean" >&2
  fi
done

if [ -x "$covrun" ]; then
  d=$work/decode
  mkdir "$d"
  cp "$work/${programs[0]}/log.cov" "$d/clean.cov"
  printf '#result\r\n0000000000000080FF3F  00G0\x00\xff\n#ideal' >"$d/damaged.cov"
  printf '#ideal\n0000000000000040FF7F 0000000000000000FF7F 0000000000000040FF3F 00000000000000800000 \n' >"$d/odd.cov"
  status=0
  memcheck "$d/vg" "$covrun" decode "$d/clean.cov" "$d/damaged.cov" "$d/odd.cov" >"$d/out" 2>"$d/err" || status=$?
  # Status 1 is covrun's own "the files hold malformed lines", as damaged.cov does.
  if [ $status -ne 1 ]; then
    echo "40-valgrind: covrun decode: status $status:" >&2; cat "$d/vg" "$d/err" >&2; failed=1
  else
    echo "40-valgrind: covrun decode: clean" >&2
  fi
else
  echo "40-valgrind: covrun not built, its decode run skipped" >&2
fi
exit $failed
