#!/usr/bin/env bash
# An installed covrun tune finds what it builds beside itself: a family's
# source in share/covlog/tune, covtune.h and covlog.h in include, liblog in
# lib. One small search of a family and one of a user's program, each from
# the installed tree alone.
#   installed.sh BUILD_DIR EXAMPLES_DIR
set -uo pipefail
build=$1 examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
failed=0
search() {  # name, then the arguments of covrun tune
  local name=$1
  shift
  (cd "$work" && "$prefix/bin/covrun" tune "$@" --runs 1 --max-runs 1 --confirm 0 --warmup 0 --candidates 1 -q --cache-dir "$work/cache" \
       --journal "$name.jsonl" --json "$name.json" >"$name.out" 2>"$name.err") ||
    { echo "FAIL $name: covrun tune from the installed tree failed:"; cat "$work/$name.err"; failed=1; return; }
  grep -q '"chosen"' "$work/$name.json" || { echo "FAIL $name: no chosen assignment"; failed=1; return; }
  echo "ok   $name"
}
search family --family curvelen --strategy exhaustive --over sine
search source --source "$examples/trapezoid.c" --screen-reps 1
exit $failed
