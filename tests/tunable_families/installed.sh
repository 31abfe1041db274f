#!/usr/bin/env bash
# cmake --install puts covtune.h beside covlog.h and the tunable families
# under share/covlog/tune, enough to build them with nothing but the
# installed tree: landmark c of curvelen and a of sinquad, each built from
# the installed source with the configuration header written from the
# installed landmark file, log the tokens of the hand-written programs.
#   installed.sh CXX BUILD_DIR INCLUDE_SUBDIR LIB_SUBDIR DATA_SUBDIR CURVELEN_C SINQUAD_A
set -uo pipefail
cxx=$1 build=$2 includedir=$3 libdir=$4 datadir=$5 curvelen_c=$6 sinquad_a=$7
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
tune=$prefix/$datadir/covlog/tune
for file in "$includedir/covlog.h" "$includedir/covtune.h" "$includedir/covtune.fh" "$includedir/covtune_protocol.fh"; do
  [ -f "$prefix/$file" ] || { echo "FAIL $file is not installed"; exit 1; }
done

header() {  # landmark file, landmark name: the configuration header on standard output
  awk -v name="$2" '
    function kind(p) { return p == "float" ? 4 : p == "double" ? 8 : 10 }
    $1 == "ref" { for (i = 2; i <= NF; i++) { split($i, q, "="); d[q[1]] = kind(q[2]) } }
    $1 == name  { line = $0 }
    END {
      print "/* covtune assignment: landmark " name " */"
      print "#define COVTUNE_ASSIGNED 1"
      n = split(line, f, " ")
      for (i = 2; i <= n; i++) {
        split(f[i], q, "=")
        print "#define COVTUNE_Q_" q[1] " " kind(q[2])
        print "#define COVTUNE_D_" q[1] " " d[q[1]]
      }
    }' "$1"
}

failed=0
for pair in "curvelen c $curvelen_c" "sinquad a $sinquad_a"; do
  read -r family landmark program <<<"$pair"
  header "$tune/$family.landmarks" "$landmark" >"$work/$family.h"
  "$cxx" -std=c++20 -O3 -ffp-contract=off -fno-fast-math -mfpmath=sse -msse2 \
         -fno-exceptions -fno-rtti -fno-threadsafe-statics \
         -I"$prefix/$includedir" -I"$tune" "-DCOVTUNE_CONFIG=\"$work/$family.h\"" -DCOVTUNE_REPS=1 \
         "$tune/$family.cpp" -o "$work/installed_${family}_$landmark" \
         -Wl,--as-needed -L"$prefix/$libdir" -llog -lm >"$work/$family.log" 2>&1 ||
    { echo "FAIL $family: the installed source does not build:"; head -n 5 "$work/$family.log"; failed=1; continue; }
  bash "$here/same_token.sh" "$prefix/$libdir" "$program" "$work/installed_${family}_$landmark" || failed=1
done
exit $failed
