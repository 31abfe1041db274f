#!/usr/bin/env bash
# How an assignment reaches C, C++ and Fortran builds, and what a configured
# build refuses: a table of cases, each a language, a fixture, the expected
# output of the built program (or of the listing) or a piece of the expected
# compiler error, and the extra compiler arguments.
#   configurations.sh CC CXX FC|"" INCLUDE_DIR FIXTURE_DIR
set -uo pipefail
cc=$1 cxx=$2 fc=$3 include=$(realpath "$4") fixtures=$(realpath "$5")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
header() {  # name, definitions...
  local file=$work/$1; shift
  { echo "/* covtune assignment: $(basename "$file") */"; printf '#define %s\n' "$@"; } >"$file"
}
header good.h "COVTUNE_ASSIGNED 1" "COVTUNE_Q_x 4" "COVTUNE_D_x 8" "COVTUNE_Q_s 8" "COVTUNE_D_s 10"
header defaults.h "COVTUNE_ASSIGNED 1" "COVTUNE_Q_x 8" "COVTUNE_D_x 8" "COVTUNE_Q_s 10" "COVTUNE_D_s 10"
header no_s.h "COVTUNE_ASSIGNED 1" "COVTUNE_Q_x 4" "COVTUNE_D_x 8"
header no_default.h "COVTUNE_ASSIGNED 1" "COVTUNE_Q_x 4" "COVTUNE_Q_s 8" "COVTUNE_D_s 10"
header quad.h "COVTUNE_ASSIGNED 1" "COVTUNE_Q_x 16" "COVTUNE_D_x 8" "COVTUNE_Q_s 8" "COVTUNE_D_s 10"
header version2.h "COVTUNE_ASSIGNED 2" "COVTUNE_Q_x 4" "COVTUNE_D_x 8" "COVTUNE_Q_s 8" "COVTUNE_D_s 10"
header x_double.h "COVTUNE_ASSIGNED 1" "COVTUNE_Q_x 8" "COVTUNE_D_x 8"
config() { echo "-DCOVTUNE_CONFIG=\"$work/$1\""; }

failed=0 count=0
check() {  # language fixture expectation args...
  local language=$1 fixture=$2 expectation=$3; shift 3
  local out=$work/case$count status output
  count=$((count + 1))
  case $language in
    c)       "$cc" -std=c11 -Wall -Wextra -Werror -I"$include" "$@" "$fixtures/$fixture" -o "$out" ;;
    c++)     "$cxx" -std=c++20 -Wall -Wextra -Werror -I"$include" "$@" -x c++ "$fixtures/$fixture" -o "$out" ;;
    fortran) "$fc" -cpp -Wall -Werror -I"$include" "$@" "$fixtures/$fixture" -o "$out" ;;
    list-c)  "$cc" -E -P -DCOVTUNE_LIST -I"$include" "$@" "$fixtures/$fixture" >"$out.i" ;;
    list-fortran) "$fc" -cpp -E -P -DCOVTUNE_LIST -I"$include" "$@" "$fixtures/$fixture" >"$out.i" ;;
  esac >"$out.log" 2>&1
  status=$?
  if [[ $expectation == error:* ]]; then
    if [ $status = 0 ]; then
      echo "FAIL $language $fixture $*: built, expected an error with '${expectation#error:}'"; failed=1
    elif ! grep -qF -- "${expectation#error:}" "$out.log"; then
      echo "FAIL $language $fixture $*: the error does not say '${expectation#error:}':"; head -n 5 "$out.log"; failed=1
    else
      echo "ok   $language $fixture $*: refused"
    fi
    return
  fi
  if [ $status != 0 ]; then
    echo "FAIL $language $fixture $*: does not build:"; head -n 5 "$out.log"; failed=1; return
  fi
  if [[ $language == list-* ]]; then
    output=$(grep -oE '__covtune_quantity__\([^)]*\)' "$out.i" | tr -s ' ' | paste -sd ';')
  else
    output=$("$out")
  fi
  if [ "$output" != "${expectation#output:}" ]; then
    echo "FAIL $language $fixture $*: printed '$output', expected '${expectation#output:}'"; failed=1
  else
    echo "ok   $language $fixture $*: $output"
  fi
}

for language in c c++; do
  check $language kinds.c "output:8 16 6"
  check $language kinds.c "output:4 8 6" "$(config good.h)"
  check $language kinds.c "output:8 16 6" "$(config defaults.h)"
  check $language kinds.c "output:4 8 6" -include "$work/good.h"
  check $language kinds.c "output:4 8 2" "$(config good.h)" -DCOVTUNE_REPS=1
  check $language kinds.c "output:8 16 2" -DCOVTUNE_REPS=1
  check $language kinds.c "output:4 8 6" -DCOVTUNE_ASSIGNED=1 -DCOVTUNE_Q_x=4 -DCOVTUNE_D_x=8 -DCOVTUNE_Q_s=8 -DCOVTUNE_D_s=10
  check $language kinds.c "error:COVTUNE_PRECISION_COVTUNE_Q_s" "$(config no_s.h)"
  check $language kinds.c "error:COVTUNE_PRECISION_COVTUNE_D_x" "$(config no_default.h)"
  check $language kinds.c "error:COVTUNE_PRECISION_16" "$(config quad.h)"
  check $language kinds.c "error:configuration format 1" "$(config version2.h)"
  check $language kinds.c "error:COVTUNE_REPS must be a positive integer" -DCOVTUNE_REPS=0
done
check c two_defaults.c "error:negative" "$(config x_double.h)"
check c++ two_defaults.c "error:used with a default type other than the one its configuration records" "$(config x_double.h)"
check list-c two_defaults.c "output:__covtune_quantity__(x, double);__covtune_quantity__(x, float)"
check list-c kinds.c "output:__covtune_quantity__(x, double);__covtune_quantity__(x, double);__covtune_quantity__(x, double);__covtune_quantity__(s, long double)"

if [ -n "$fc" ]; then
  check fortran kinds.F90 "output:8 10 6"
  check fortran kinds.F90 "output:4 8 6" "$(config good.h)"
  check fortran kinds.F90 "output:8 10 6" "$(config defaults.h)"
  check fortran kinds.F90 "output:4 8 2" "$(config good.h)" -DCOVTUNE_REPS=1
  check fortran kinds.F90 "output:4 8 6" -DCOVTUNE_ASSIGNED=1 -DCOVTUNE_Q_x=4 -DCOVTUNE_D_x=8 -DCOVTUNE_Q_s=8 -DCOVTUNE_D_s=10
  check fortran kinds.F90 "error:covtune_q_s" "$(config no_s.h)"
  check fortran kinds.F90 "error:Kind -1 not supported" "$(config quad.h)"
  check fortran kinds.F90 "error:configuration format 1" "$(config version2.h)"
  check fortran kinds.F90 "error:COVTUNE_REPS must be a positive integer" -DCOVTUNE_REPS=0
  check fortran two_defaults.F90 "error:Kind -1 not supported" "$(config x_double.h)"
  check list-fortran two_defaults.F90 "output:__covtune_quantity__(x, 8);__covtune_quantity__(x, 4)"
fi
echo "$count cases"
exit $failed
