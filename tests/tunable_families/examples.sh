#!/usr/bin/env bash
# The examples of examples/tune: each built with no configuration runs as its
# own reference (a second run judged against the first run's token prints
# "true"); built by hand as docs/programs.md says, with an assignment of every
# quantity's default it logs the reference's token, and with a lowered
# assignment it logs another token, the same with one repetition as with all;
# a score.cov it cannot write is its exit status 1.
#   examples.sh CC FC|"" LIBRARY_DIR INCLUDE_DIRS(;-separated) EXAMPLE_DIR C_BUILD [FORTRAN_BUILD]
# COVTUNE_TEST_FLAGS, when set, is added to the hand builds (the sanitizer
# flags of a sanitizer build, whose library needs its runtime loaded first).
set -uo pipefail
cc=$1 fc=$2 library_dir=$(realpath "$3") example_dir=$(realpath "$5") c_build=$(realpath "$6")
fortran_build=${7:+$(realpath "$7")}
includes=()
IFS=';' read -ra dirs <<<"$4"
for dir in "${dirs[@]}"; do includes+=("-I$dir"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

run() {  # program, directory: runs it there, prints the token it logged
  mkdir -p "$2"
  (cd "$2" && LD_LIBRARY_PATH=$library_dir "$1" >stdout 2>stderr) || { fail "$1 exited with $?: $(cat "$2/stderr")"; return 1; }
  grep -qxE '[0-9]+' "$2/score.cov" || { fail "$1: score.cov is not one line of digits"; return 1; }
  tail -n 1 "$2/log.cov" | tr -d ' '
}

assignment() {  # file, name=kind:default...
  local file=$1 pair; shift
  { echo "/* covtune assignment: $(basename "$file") */"; echo "#define COVTUNE_ASSIGNED 1"
    for pair in "$@"; do
      local name=${pair%%=*} kinds=${pair#*=}
      echo "#define COVTUNE_Q_$name ${kinds%:*}"; echo "#define COVTUNE_D_$name ${kinds#*:}"
    done; } >"$file"
}

check_example() {  # language, reference build, source; headers defaults.h, lowered.h
  local language=$1 reference=$2 source=$3
  local dir=$work/$language token
  token=$(run "$reference" "$dir/reference") || return
  printf '#ideal\n%s \n#delta\n00000000000000000000 \n' "$token" >"$dir/reference/spec.cov"
  run "$reference" "$dir/reference" >/dev/null || return
  [ "$(tail -n 1 "$dir/reference/stdout")" = true ] || fail "$language: its second run is not true against its own token"
  # The protocol's helpers: a score.cov that cannot be written is exit
  # status 1 and a message, after the values were logged.
  mkdir -p "$dir/no_score/score.cov"
  (cd "$dir/no_score" && LD_LIBRARY_PATH=$library_dir "$reference" >stdout 2>stderr)
  local status=$?
  [ $status = 1 ] || fail "$language: with score.cov a directory it exited with $status"
  grep -q "covtune: cannot .*'score.cov'" "$dir/no_score/stderr" ||
    fail "$language: with score.cov a directory it said: $(cat "$dir/no_score/stderr")"
  [ -s "$dir/no_score/log.cov" ] || fail "$language: with score.cov a directory it logged nothing"

  local name header binary build_failed=0
  for name in defaults lowered lowered_reps1; do
    header=$dir/${name%_reps1}.h binary=$dir/$name
    local extra=()
    read -ra extra <<<"${COVTUNE_TEST_FLAGS:-}"
    [ "$name" = lowered_reps1 ] && extra+=(-DCOVTUNE_REPS=1)
    case $language in
      c) "$cc" -std=c11 -O2 -ffp-contract=off -mfpmath=sse -msse2 "${includes[@]}" -include "$header" "${extra[@]}" \
               "$source" -o "$binary" -L"$library_dir" -llog -lm ;;
      fortran) "$fc" -cpp -O2 -ffp-contract=off "${includes[@]}" "-DCOVTUNE_CONFIG=\"$header\"" "${extra[@]}" \
               "$source" -o "$binary" -L"$library_dir" -llog ;;
    esac >"$binary.log" 2>&1 || { fail "$language: the $name build failed: $(head -n 5 "$binary.log")"; build_failed=1; }
  done 2>/dev/null
  [ $build_failed = 0 ] || return
  local by_hand lowered_token lowered_reps1
  by_hand=$(run "$dir/defaults" "$dir/run_defaults") || return
  lowered_token=$(run "$dir/lowered" "$dir/run_lowered") || return
  lowered_reps1=$(run "$dir/lowered_reps1" "$dir/run_lowered_reps1") || return
  [ "$by_hand" = "$token" ] || fail "$language: the defaults by hand logged $by_hand, the reference $token"
  [ "$lowered_token" != "$token" ] || fail "$language: the lowered assignment logged the reference's token"
  [ "$lowered_reps1" = "$lowered_token" ] || fail "$language: one repetition logged $lowered_reps1, all $lowered_token"
  echo "$language: reference $token, lowered $lowered_token"
}

mkdir -p "$work/c" "$work/fortran"
assignment "$work/c/defaults.h" x=8:8 fx=8:8 acc=8:8
assignment "$work/c/lowered.h" x=4:8 fx=4:8 acc=8:8
check_example c "$c_build" "$example_dir/trapezoid.c"
if [ -n "$fc" ] && [ -n "$fortran_build" ]; then
  assignment "$work/fortran/defaults.h" term=8:8 acc=8:8 root=8:8
  assignment "$work/fortran/lowered.h" term=4:8 acc=8:8 root=4:8
  check_example fortran "$fortran_build" "$example_dir/basel.F90"
fi
exit $failed
