#!/usr/bin/env bash
# Builds everything and runs every test, on a fresh Debian machine:
#   1. installs missing packages (scripts/deps.sh);
#   2. g++ release build, warnings as errors, full test suite;
#   3. clang build, warnings as errors, full test suite;
#   4. AddressSanitizer + UndefinedBehaviorSanitizer build, full test suite;
#   5. the extra checks in scripts/ci.d/ (build matrix, fuzzing, valgrind...).
# Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh

jobs=$(nproc)
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
run_suite() {  # name, extra cmake arguments...
  local name=$1; shift
  echo "=== $name build ===" >&2
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DCOVLOG_WERROR=ON "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  echo "=== $name tests ===" >&2
  ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs" --timeout 900 | tee -a "$summary"
}

run_suite release -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
run_suite clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Huge counts are part of the tests: the sanitizer's allocator must answer
# them with a null pointer, as the C library's does, instead of aborting.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}
run_suite asan -DCMAKE_BUILD_TYPE=Debug -DCOVLOG_SANITIZE=ON -DCOVLOG_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

shopt -s nullglob
for step in scripts/ci.d/*.sh; do
  echo "=== $step ===" >&2
  bash "$step"
done
# One closing line for all three suites: "N passed, N failed, N skipped".
total=$(awk '/tests passed, [0-9]+ tests failed out of [0-9]+$/ {n += $NF} END {print n + 0}' "$summary")
skipped=$(grep -c '(Skipped)$' "$summary" || true)
echo "ctest: $((total - skipped)) passed, 0 failed, $skipped skipped"

