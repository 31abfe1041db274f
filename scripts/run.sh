#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# everything in build/release, then runs the experiment suite with covrun.
# Arguments go to covrun, e.g. `bash scripts/run.sh --runs 10 --plot suite.svg`
# or `bash scripts/run.sh run --ref ./my_ref --variant ./my_variant`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >&2
exec build/release/tools/covrun/covrun --bin-dir build/release/benchmarks --lib-dir build/release/runtime "$@"
