#!/usr/bin/env bash
# Measures the runtime against its literal baseline and prints the table of
# ratios and targets (bench/runtime/runtime_bench.cpp). Not part of CI.
#
# Usage: bash bench/run-runtime-bench.sh [benchmark flags...]
#   BUILD_DIR  build tree to use, or to create with the preset ci-gcc (default
#              build/release, the one scripts/test.sh makes); must be a
#              Release build with benchmarks
#   DATA_DIR   where the ~110 MB of input files go (default BUILD_DIR/runtime-bench-data);
#              removed afterwards unless KEEP_DATA=1
# The table goes to standard output, the benchmark details to standard error.
# Exits 1 if the library and the baseline wrote different bytes or verdicts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build/release}
data=${DATA_DIR:-$build/runtime-bench-data}

bash scripts/deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset ci-gcc -B "$build" >/dev/null
fi
cmake --build "$build" --target runtime_bench -j "${JOBS:-$(nproc)}" >&2
exe=$build/bench/runtime/runtime_bench
if [ ! -x "$exe" ]; then
  echo "run-runtime-bench.sh: $exe was not built (benchmarks off, or Google Benchmark missing)" >&2
  exit 1
fi
if [ "${KEEP_DATA:-0}" != 1 ]; then
  trap 'rm -rf "$data"' EXIT
fi
"$exe" --data-dir="$data" "$@"
