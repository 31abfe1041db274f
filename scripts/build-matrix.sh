#!/usr/bin/env bash
# Builds the eight benchmark programs with g++ and clang at -O0, -O2, -O3 and
# -O3 -march=native, runs each once in a scratch directory, and requires every
# configuration to log the same eight value tokens (and, when the MPFR oracle
# is built, the tokens it predicts). Each run goes through the call counter
# of tests/programs, so the sin, sinf and acosf calls are checked against
# tests/programs/expected_calls.txt in every configuration; and no program
# may contain a fused multiply-add instruction. Each configuration is the
# configure preset matrix-CONFIG of CMakePresets.json, and the programs are
# those its build tree lists in suite-programs.txt.
#
#   scripts/build-matrix.sh [--jobs N] [--build-root DIR] [--oracle PATH] [CONFIG...]
#
# CONFIG is any of: gcc-O0 gcc-O2 gcc-O3 gcc-O3-native
#                   clang-O0 clang-O2 clang-O3 clang-O3-native
# (default: all eight). --jobs caps parallel compiles and runs (default:
# CMAKE_BUILD_PARALLEL_LEVEL, else nproc).
# --build-root defaults to build/matrix; --oracle to
# build/release/tests/oracle/covlog_oracle when that exists.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mapfile -t all_configs < <(cmake --list-presets | sed -n 's/^ *"matrix-\([^"]*\)".*/\1/p')

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
build_root=$root/build/matrix
oracle=
[ -x "$root/build/release/tests/oracle/covlog_oracle" ] && oracle=$root/build/release/tests/oracle/covlog_oracle
configs=()
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --build-root) build_root=$2; shift 2 ;;
    --oracle) oracle=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "build-matrix: unknown option '$1'" >&2; exit 2 ;;
    *) configs+=("$1"); shift ;;
  esac
done
[ ${#configs[@]} -eq 0 ] && configs=("${all_configs[@]}")
for c in "${configs[@]}"; do
  case " ${all_configs[*]} " in *" $c "*) ;; *) echo "build-matrix: unknown configuration '$c'" >&2; exit 2 ;; esac
done
if [ -n "$oracle" ] && [ ! -x "$oracle" ]; then
  echo "build-matrix: oracle '$oracle' is not an executable" >&2; exit 2
fi

programs=()
build() {  # config
  local cfg=$1 dir=$build_root/$1
  cmake --preset "matrix-$cfg" -B "$dir" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; return 1; }
  echo "build-matrix: building $cfg ($(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$dir/CMakeCache.txt"))" >&2
  [ ${#programs[@]} -gt 0 ] || mapfile -t programs < <(awk '{ print $3 }' "$dir/suite-programs.txt")
  cmake --build "$dir" -j "$jobs" --target "${programs[@]}" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; return 1; }
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build_root"

start=$(date +%s)
gcc -O2 -shared -fPIC -fno-builtin -o "$scratch/call_counter.so" tests/programs/call_counter.c -ldl
for cfg in "${configs[@]}"; do build "$cfg"; done

# One run of every program of every configuration, at most $jobs at a time.
run_one() {  # config program
  local dir=$scratch/$1/$2 bin=$build_root/$1/benchmarks/$2
  mkdir -p "$dir"
  (cd "$dir" && LD_LIBRARY_PATH=$build_root/$1/runtime LD_PRELOAD=$scratch/call_counter.so \
    COVLOG_CALL_COUNTS=$dir/calls "$bin" >stdout 2>stderr; echo $? >status)
  local token calls
  token=$(sed -n '2s/ $//p' "$dir/log.cov" 2>/dev/null)
  calls=$(awk '{ printf "%s%s=%s", (NR > 1 ? " " : ""), $1, $2 }' "$dir/calls" 2>/dev/null)
  echo "$1 $2 ${token:-none} $(cat "$dir/status") $calls"
}
export -f run_one
export scratch build_root
for cfg in "${configs[@]}"; do for p in "${programs[@]}"; do echo "$cfg $p"; done; done |
  xargs -P "$jobs" -n 2 bash -c 'run_one "$0" "$1"' >"$scratch/results"

failed=0
fail() { echo "build-matrix: FAIL: $*" >&2; failed=1; }

while read -r cfg p token status calls; do
  [ "$status" = 0 ] || fail "$cfg $p exited with status $status"
  [ "$token" != none ] || fail "$cfg $p logged no value"
  want_calls=$(sed -n "s/^$p //p" tests/programs/expected_calls.txt)
  [ "$calls" = "$want_calls" ] || fail "$cfg $p made the calls [$calls], expected [$want_calls]"
done <"$scratch/results"

# Fused multiply-adds would change the bits; none may appear anywhere.
for cfg in "${configs[@]}"; do
  for p in "${programs[@]}"; do
    if objdump -d --no-show-raw-insn "$build_root/$cfg/benchmarks/$p" | grep -qE '\svf(n)?m(add|sub|addsub|subadd)[0-9]{3}'; then
      fail "$cfg $p contains fused multiply-add instructions"
    fi
  done
done

if [ -n "$oracle" ]; then
  "$oracle" tokens >"$scratch/expected" || fail "'$oracle tokens' failed"
  expected_from="the oracle"
else
  # Without the oracle the first configuration is the yardstick.
  awk -v c="${configs[0]}" '$1 == c { print $2, $3 }' "$scratch/results" >"$scratch/expected"
  expected_from=${configs[0]}
fi

printf '%-13s' program >&2
for cfg in "${configs[@]}"; do printf ' %-16s' "$cfg" >&2; done
echo >&2
for p in "${programs[@]}"; do
  want=$(awk -v p="$p" '$1 == p { print $2 }' "$scratch/expected")
  [ -n "$want" ] || fail "no expected token for $p from $expected_from"
  printf '%-13s' "$p" >&2
  for cfg in "${configs[@]}"; do
    got=$(awk -v c="$cfg" -v p="$p" '$1 == c && $2 == p { print $3 }' "$scratch/results")
    if [ "$got" = "$want" ]; then mark=same; else mark=DIFFERENT; fail "$cfg $p logged $got, $expected_from gives $want"; fi
    printf ' %-16s' "$mark" >&2
  done
  echo "  $want" >&2
done

elapsed=$(( $(date +%s) - start ))
if [ $failed -ne 0 ]; then
  echo "build-matrix: configurations disagree (compared with $expected_from)" >&2
  exit 1
fi
echo "build-matrix: ${#configs[@]} configurations log the same eight tokens as $expected_from and make the expected maths-library calls (${elapsed}s)" >&2
