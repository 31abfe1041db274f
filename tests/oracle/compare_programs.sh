#!/usr/bin/env bash
# Runs each benchmark program in a fresh working directory and requires the
# value token it logs to equal the oracle's prediction bit for bit.
#   compare_programs.sh ORACLE LIBRARY_DIR PROGRAM_PATH...
# The specification holds the prediction with delta 0, so a program that
# logs the predicted token must also print "true".
set -uo pipefail
oracle=$(realpath "$1") library_dir=$(realpath -m "$2")
shift 2
programs=()
for path in "$@"; do programs+=("$(realpath "$path")"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$oracle" tokens >"$work/predictions" || { echo "covlog_oracle tokens failed" >&2; exit 1; }

# All eight side by side: each takes about a second.
for path in "${programs[@]}"; do
  name=$(basename "$path")
  dir=$work/$name
  mkdir "$dir"
  expected=$(awk -v p="$name" '$1 == p { print $2 }' "$work/predictions")
  printf '#ideal\n%s \n#delta\n00000000000000000000 \n' "$expected" >"$dir/spec.cov"
  (cd "$dir" && LD_LIBRARY_PATH=$library_dir "$path" >stdout 2>stderr; echo $? >status) &
done
wait

failed=0
for path in "${programs[@]}"; do
  name=$(basename "$path")
  dir=$work/$name
  expected=$(awk -v p="$name" '$1 == p { print $2 }' "$work/predictions")
  logged=$(sed -n '2p' "$dir/log.cov" 2>/dev/null | tr -d ' ')
  header=$(sed -n '1p' "$dir/log.cov" 2>/dev/null)
  if [ -z "$expected" ]; then
    echo "FAIL $name: no prediction"; failed=1
  elif [ "$(cat "$dir/status")" != 0 ]; then
    echo "FAIL $name: exit status $(cat "$dir/status"); stderr: $(cat "$dir/stderr")"; failed=1
  elif [ "$header" != "#result" ] || [ "$logged" != "$expected" ]; then
    echo "FAIL $name: logged '$header' '$logged', predicted $expected"; failed=1
  elif [ "$(cat "$dir/stdout")" != true ]; then
    echo "FAIL $name: logged the prediction but printed '$(cat "$dir/stdout")'"; failed=1
  else
    echo "ok   $name $logged"
  fi
done
exit $failed
