#!/usr/bin/env bash
# Runs a program and the builds that must agree with it, each in an empty
# working directory and all at once, and requires every one to complete a
# protocol run (status 0, one "#result" section, a score) and to log the
# reference program's value token.
#   same_token.sh LIBRARY_DIR REFERENCE_PROGRAM PROGRAM...
set -uo pipefail
library_dir=$(realpath -m "$1")
shift
programs=()
for path in "$@"; do programs+=("$(realpath "$path")"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in "${!programs[@]}"; do
  mkdir "$work/$i"
  (cd "$work/$i" && LD_LIBRARY_PATH=$library_dir "${programs[$i]}" >stdout 2>stderr; echo $? >status) &
done
wait

token_of() {  # run index: the token, or a message on standard error
  local dir=$work/$1 name
  name=$(basename "${programs[$1]}")
  if [ "$(cat "$dir/status")" != 0 ]; then
    echo "FAIL $name: exit status $(cat "$dir/status"); stderr: $(cat "$dir/stderr")" >&2; return 1
  fi
  if ! grep -qxE '[0-9]+' "$dir/score.cov" 2>/dev/null; then
    echo "FAIL $name: score.cov is not one line of digits" >&2; return 1
  fi
  if [ "$(wc -l <"$dir/log.cov")" != 2 ] || [ "$(sed -n 1p "$dir/log.cov")" != "#result" ] ||
     ! sed -n 2p "$dir/log.cov" | grep -qxE '[0-9A-F]{20} '; then
    echo "FAIL $name: log.cov is not one #result section: $(head -c 200 "$dir/log.cov" | tr '\n' '|')" >&2; return 1
  fi
  sed -n 2p "$dir/log.cov" | tr -d ' '
}

expected=$(token_of 0) || exit 1
echo "     $(basename "${programs[0]}") $expected"
failed=0
for i in "${!programs[@]}"; do
  [ "$i" = 0 ] && continue
  name=$(basename "${programs[$i]}")
  if ! logged=$(token_of "$i"); then
    failed=1
  elif [ "$logged" != "$expected" ]; then
    echo "FAIL $name: logged $logged, expected $expected"; failed=1
  else
    echo "ok   $name $logged"
  fi
done
exit $failed
