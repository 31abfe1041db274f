#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# everything in build/release (preset release) with JOBS parallel jobs
# (default: every core), then runs the experiment suite with covrun.
# Arguments go to covrun and are read from the directory you call this from,
# e.g. `bash scripts/run.sh --runs 10 --plot suite.svg` or
# `bash scripts/run.sh run --ref ./my_ref --variant ./my_variant`.
# With --help (or -h) it prints its usage, and covrun's help once covrun is
# built, and installs and builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=$root/build/release
covrun=$release/tools/covrun/covrun

usage() {
  cat <<TEXT
Usage: bash scripts/run.sh [COVRUN ARGUMENTS...]

Installs the Debian packages the build needs (scripts/deps.sh, as root or
with sudo), builds covlog in build/release, then runs covrun on the
built-in suite with these arguments (or on your programs: run --ref ...).

Environment:
  JOBS   parallel build jobs (default: the number of cores, $(nproc))
TEXT
}

for arg in "$@"; do
  case $arg in
    --) break ;;
    -h | --help)
      usage
      if [ -x "$covrun" ]; then
        printf '\nThe arguments are covrun'"'"'s (%s):\n\n' "$covrun"
        exec "$covrun" "$@"
      fi
      printf '\ncovrun is not built yet; once it is (bash scripts/run.sh builds it),\nthis help lists its options too.\n'
      exit 0
      ;;
  esac
done

jobs=${JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0*) echo "run.sh: JOBS must be a whole number of 1 or more, not '$jobs'" >&2; exit 2 ;;
esac

bash "$root/scripts/deps.sh"
# Standard output is covrun's alone.
(cd "$root" && cmake --preset release >&2 && cmake --build --preset release --parallel "$jobs" >&2)
exec "$covrun" --bin-dir "$release/benchmarks" --lib-dir "$release/runtime" "$@"
