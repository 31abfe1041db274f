#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# everything in build/release, then runs the experiment suite with covrun.
# Arguments go to covrun and are read from the directory you call this from,
# e.g. `bash scripts/run.sh --runs 10 --plot suite.svg` or
# `bash scripts/run.sh run --ref ./my_ref --variant ./my_variant`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" >&2
release=$root/build/release
exec "$release/tools/covrun/covrun" --bin-dir "$release/benchmarks" --lib-dir "$release/runtime" "$@"
