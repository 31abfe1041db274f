#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# everything in build/release, then runs the experiment suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >&2
if [ -x build/release/tools/covrun/covrun ]; then
  exec build/release/tools/covrun/covrun --bin-dir build/release/benchmarks "$@"
fi
# Until the driver exists: run the example callers in a scratch directory.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for example in build/release/examples/*/example_*; do
  [ -x "$example" ] || continue
  echo "== $(basename "$example")"
  (cd "$work" && "$OLDPWD/$example")
done
