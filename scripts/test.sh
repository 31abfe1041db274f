#!/usr/bin/env bash
# Builds everything and runs every test, on a fresh Debian machine:
#   1. installs missing packages (scripts/deps.sh);
#   2. g++ release build, warnings as errors, full test suite (preset ci-gcc);
#   3. clang build, warnings as errors, full test suite (preset ci-clang);
#   4. AddressSanitizer + UndefinedBehaviorSanitizer build, full test suite
#      (preset ci-asan);
#   5. the extra checks in scripts/ci.d/ (build matrix, fuzzing, valgrind...).
# Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The workflows take no job count; these reach cmake --build and ctest.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# Huge counts are part of the tests: the sanitizer's allocator must answer
# them with a null pointer, as the C library's does, instead of aborting.
# (The asan test presets set it as well, for ctest by hand.)
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}
summary=$(mktemp)
failed_steps=()
# One closing line for all three suites, "N passed, N failed, N skipped",
# and the steps that failed: printed however the script ends.
close() {
  local status=$?
  local total failed skipped
  total=$(awk '/tests passed, [0-9]+ tests failed out of [0-9]+$/ {n += $NF} END {print n + 0}' "$summary")
  failed=$(awk '/tests passed, [0-9]+ tests failed out of [0-9]+$/ {n += $(NF - 5)} END {print n + 0}' "$summary")
  skipped=$(grep -c '(Skipped)$' "$summary" || true)
  echo "ctest: $((total - failed - skipped)) passed, $failed failed, $skipped skipped${failed_steps[*]:+; failed steps: ${failed_steps[*]}}"
  rm -f "$summary"
  [ "$status" -ne 0 ] || [ ${#failed_steps[@]} -eq 0 ] || status=1
  exit "$status"
}
trap close EXIT
# Every step runs, so that the closing line counts them all; the script
# still exits non-zero when one failed.
for preset in ci-gcc ci-clang ci-asan; do
  echo "=== $preset: configure, build, test ===" >&2
  cmake --workflow --preset "$preset" | tee -a "$summary" || failed_steps+=("$preset")
done

shopt -s nullglob
for step in scripts/ci.d/*.sh; do
  echo "=== $step ===" >&2
  bash "$step" || failed_steps+=("$step")
done
