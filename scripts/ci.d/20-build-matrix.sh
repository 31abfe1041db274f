#!/usr/bin/env bash
# The eight benchmark programs must log the same tokens under g++ and clang at
# every optimisation level, and the tokens the MPFR oracle predicts. All eight
# configurations take about 35 s with 4 jobs and 80 s on 2 cores (about 140
# CPU-seconds in all); a single core runs the four that differ most.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(nproc)" -ge 2 ]; then
  exec bash scripts/build-matrix.sh
fi
exec bash scripts/build-matrix.sh gcc-O0 gcc-O3-native clang-O2 clang-O3-native
