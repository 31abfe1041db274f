#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# everything in build/release (workflow preset release), then runs the
# experiment suite with covrun.
# Arguments go to covrun and are read from the directory you call this from,
# e.g. `bash scripts/run.sh --runs 10 --plot suite.svg` or
# `bash scripts/run.sh run --ref ./my_ref --variant ./my_variant`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
# Standard output is covrun's alone.
(cd "$root" && cmake --workflow --preset release >&2)
release=$root/build/release
exec "$release/tools/covrun/covrun" --bin-dir "$release/benchmarks" --lib-dir "$release/runtime" "$@"
