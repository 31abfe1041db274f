#!/usr/bin/env bash
# Measures the writers of this build against another build of liblog.so, side
# by side on the same files in one run (bench/runtime/writer_compare.cpp):
# a 1,000,000-value cov_arr_log to a new file, each in a fresh process and
# again within one process, and cov_log with one value a call (20,000 calls).
# Rounds alternate which library goes first;
# the ratios are taken round by round. Not part of CI.
#
# Usage: bash bench/run-writer-compare.sh OTHER_LIBLOG [ROUNDS]
#   OTHER_LIBLOG  path to the liblog.so of another build (an older release,
#                 say), built however that tree builds it
#   ROUNDS        rounds per measure (default 21)
#   BUILD_DIR     this build's Release tree (default build/release)
#   DATA_DIR      where the output files go (default BUILD_DIR/writer-compare-data),
#                 removed afterwards
set -euo pipefail
if [ $# -lt 1 ]; then
  sed -n '2,/^set/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
other=$(realpath "$1")
rounds=${2:-21}
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-$PWD/build/release}
data=${DATA_DIR:-$build/writer-compare-data}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target log writer_compare -j "${JOBS:-$(nproc)}" >&2
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
"$build/bench/runtime/writer_compare" "$build/runtime/liblog.so" "$other" "$data" "$rounds"
