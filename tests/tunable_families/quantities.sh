#!/usr/bin/env bash
# The quantities of a tunable family, as the preprocessor lists them
# (COVTUNE_LIST), against its landmark file: the names in order of first
# use, each with one default type, must be the names of every landmark line
# in the same order, and the ref line must assign each its default.
#   quantities.sh CXX INCLUDE_DIRS(;-separated) SOURCE LANDMARKS [SOURCE LANDMARKS]...
set -uo pipefail
cxx=$1
includes=()
IFS=';' read -ra dirs <<<"$2"
for dir in "${dirs[@]}"; do includes+=("-I$dir"); done
shift 2

precision_of() {  # a default type as the source spells it
  case $1 in
    float) echo float ;; double) echo double ;; "long double") echo extended ;; *) echo "?$1" ;;
  esac
}

failed=0
while [ $# -ge 2 ]; do
  source=$1 landmarks=$2; shift 2
  family=$(basename "$source" .cpp)
  if ! listing=$("$cxx" -std=c++20 -E -P -DCOVTUNE_LIST "${includes[@]}" "$source"); then
    echo "FAIL $family: the listing does not preprocess"; failed=1; continue
  fi
  uses=$(grep -oE '__covtune_quantity__\([^)]*\)' <<<"$listing" |
         sed -E 's/^__covtune_quantity__\( *([A-Za-z_][A-Za-z0-9_]*) *, *(.*[^ ]) *\)$/\1 \2/' | tr -s ' ')
  [ -n "$uses" ] || { echo "FAIL $family: no quantity listed"; failed=1; continue; }
  declare -A default_of=()
  order=()
  while read -r name type; do
    precision=$(precision_of "$type")
    if [ -z "${default_of[$name]+set}" ]; then
      default_of[$name]=$precision; order+=("$name")
    elif [ "${default_of[$name]}" != "$precision" ]; then
      echo "FAIL $family: $name is used with the defaults ${default_of[$name]} and $precision"; failed=1
    fi
  done <<<"$uses"
  expected_ref="ref"
  for name in "${order[@]}"; do expected_ref+=" $name=${default_of[$name]}"; done
  ref=$(grep -E '^ref ' "$landmarks")
  [ "$ref" = "$expected_ref" ] || { echo "FAIL $family: ref line '$ref', the source's defaults '$expected_ref'"; failed=1; }
  while read -r landmark assignment; do
    names=$(tr ' ' '\n' <<<"$assignment" | sed 's/=.*//' | tr '\n' ' ')
    if [ "$names" != "${order[*]} " ]; then
      echo "FAIL $family: landmark $landmark names '$names', the source '${order[*]}'"; failed=1
    elif grep -qvE '^[A-Za-z_][A-Za-z0-9_]*=(float|double|extended)$' < <(tr ' ' '\n' <<<"$assignment"); then
      echo "FAIL $family: landmark $landmark has a precision other than float, double or extended"; failed=1
    fi
  done < <(grep -E '^[a-z]' "$landmarks")
  echo "$family: ${order[*]}"
  unset default_of
done
exit $failed
