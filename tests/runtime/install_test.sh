#!/usr/bin/env bash
# Installs a covlog build into a scratch prefix and builds the C example,
# as installed with the documentation, against it twice, through the CMake
# package and through pkg-config; both programs must run from the prefix and
# leave the same files. The installed header states the package's version,
# the examples lie under share/doc/covlog/examples as in the source tree,
# and covrun's man page under share/man/man1 when the build made one.
# pkg-config gives the prefix's plain paths. The tuning examples' Makefile
# project builds against the installation by its Makefile's own line. With a
# Fortran compiler, the checked module's example is built the same two ways
# against the installed module file and liblog_fortran.so, by the installed
# CMakeLists.txt, and so is the tuning examples' CMake project.
# Usage: install_test.sh BUILD_DIR EXAMPLES_SOURCE_DIR C_COMPILER MAN_PAGE_MADE(0|1) [FORTRAN_COMPILER]
set -euo pipefail
build=$1 examples=$2 cc=$3 man_page=${4:-0} fc=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name liblog.so -print -quit)")
[ -f "$libdir/liblog.so" ] || { echo "liblog.so not installed" >&2; exit 1; }
[ -f "$prefix/include/covlog.h" ] || { echo "covlog.h not installed" >&2; exit 1; }
# The library's internals stay in the source tree: the public headers are
# covlog.h and the tunable form's covtune.h (with its Fortran twins); the
# tunable families' sources carry the few harness headers they include.
headers=$(cd "$prefix/include" && find . -type f ! -name covlog.mod | sort | tr '\n' ' ')
[ "$headers" = "./covlog.h ./covtune.fh ./covtune.h ./covtune_protocol.fh " ] ||
  { echo "installed headers [$headers], expected covlog.h, covtune.h, covtune.fh and covtune_protocol.fh" >&2; exit 1; }
if [ -n "$fc" ] && [ ! -f "$prefix/include/covlog.mod" ]; then
  echo "covlog.mod not installed beside covlog.h" >&2; exit 1
fi
# (The examples' sources carry their own headers, as the examples' documentation.)
stray=$(cd "$prefix" && find . \( -name '*.h' -o -name '*.hpp' \) ! -path './include/*' ! -path './share/covlog/tune/*' \
  ! -path './share/doc/covlog/examples/*' | tr '\n' ' ')
[ -z "$stray" ] || { echo "headers installed outside include/, share/covlog/tune/ and the examples: [$stray]" >&2; exit 1; }

# The version the header states is the package's.
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$libdir/cmake/covlog/covlogConfigVersion.cmake")
grep -qx "#define COVLOG_VERSION \"$package_version\"" "$prefix/include/covlog.h" ||
  { echo "installed covlog.h does not state version '$package_version'" >&2; exit 1; }

# The examples' sources, as they are in the source tree.
doc=$prefix/share/doc/covlog/examples
for file in c/example.c c/CMakeLists.txt fortran/example.f90 fortran/example_module.f90 fortran/CMakeLists.txt \
            tune/trapezoid.c tune/basel.F90 tune/make/Makefile tune/make/heat.c tune/make/stencil.c tune/make/stencil.h \
            tune/make/profile.c tune/make/profile.h tune/cmake/CMakeLists.txt tune/cmake/main.c tune/cmake/step.F90; do
  cmp "$examples/$file" "$doc/$file" || { echo "$file not installed under share/doc/covlog/examples" >&2; exit 1; }
done
example=$doc/c

# covrun's man page, made from its help.
if [ "$man_page" = 1 ]; then
  page=$prefix/share/man/man1/covrun.1
  [ -f "$page" ] || { echo "covrun.1 not installed under share/man/man1" >&2; exit 1; }
  head -n 5 "$page" | grep -q '^\.TH COVRUN "1"' || { echo "covrun.1 is no man page of section 1" >&2; exit 1; }
  for text in 'covrun 0' '\-\-runs' '\-\-wide' 'Options of covrun check' 'NO_COLOR' '.SH ENVIRONMENT' \
              'XDG_CACHE_HOME' '.SH EXAMPLES' 'covrun tune \-\-family' 'Options of covrun tune' \
              'Examples of covrun tune' 'Measured runs of every program (default: 5)'; do
    grep -qF -- "$text" "$page" || { echo "covrun.1 does not mention $text" >&2; exit 1; }
  done
  # Internal commands, the runtime's version line, defaults on the tag line and CLI11's own range format stay out.
  for text in 'exec\-task' 'covlog 0' 'TEXT=' ']=' ' - 1' 'NONNEGATIVE'; do
    if grep -qF -- "$text" "$page"; then echo "covrun.1 mentions $text" >&2; exit 1; fi
  done
fi

# The CMake package.
cmake -S "$example" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null

# pkg-config, found only through the installed .pc file.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs covlog)
# Plain paths into the prefix, as a reader and a linker expect them.
[ "${flags% }" = "-I$prefix/include -L$libdir -llog" ] ||
  { echo "pkg-config flags are not the prefix's plain paths: $flags" >&2; exit 1; }
# shellcheck disable=SC2086
"$cc" -std=c11 -o "$work/example_pkgconfig" "$example/example.c" $flags

# Both find the installed library by the ordinary search path only.
runs=()
for program in "$work/cmake-build/example_c" "$work/example_pkgconfig"; do
  # Whole outputs first: grep -q ends early, and pipefail would count the writer's SIGPIPE.
  dynamic=$(readelf -d "$program")
  grep -q 'NEEDED.*\[liblog.so\]' <<<"$dynamic" || { echo "$program does not need liblog.so" >&2; exit 1; }
  loaded=$(LD_LIBRARY_PATH=$libdir ldd "$program")
  grep -q "liblog.so => $libdir/liblog.so" <<<"$loaded" ||
    { echo "$program does not load the installed liblog.so" >&2; exit 1; }
  run=$(mktemp -d -p "$work")
  (cd "$run" && LD_LIBRARY_PATH=$libdir "$program" >stdout)
  [ "$(tail -n 1 "$run/stdout")" = "extended 14.3927267228657233553  off by 0, within tolerance: true" ] || {
    echo "unexpected output of $program:" >&2; cat "$run/stdout" >&2; exit 1; }
  runs+=("$run")
done
for file in log.cov spec.cov sat_float.cov sat_double.cov sat_extended.cov; do
  cmp "${runs[0]}/$file" "${runs[1]}/$file"
done

# The Makefile project of the tuning examples, by the line its Makefile gives.
mkdir "$work/make-build"
make -s -C "$doc/tune/make" BUILD="$work/make-build" CC="$cc" \
  COVLOG_INCLUDE="$(pkg-config --variable=includedir covlog)" COVLOG_LIB="$(pkg-config --variable=libdir covlog)"
loaded=$(LD_LIBRARY_PATH=$libdir ldd "$work/make-build/heat")
grep -q "liblog.so => $libdir/liblog.so" <<<"$loaded" ||
  { echo "tune/make's heat does not load the installed liblog.so" >&2; exit 1; }
# use covlog, through the CMake package and through pkg-config.
if [ -n "$fc" ]; then
  cmake -S "$doc/fortran" -B "$work/module-build" -G Ninja -DCMAKE_Fortran_COMPILER="$fc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/module-build" >/dev/null
  # The tuning examples' CMake project, C with a Fortran kernel.
  cmake -S "$doc/tune/cmake" -B "$work/pendulum-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_Fortran_COMPILER="$fc" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/pendulum-build" >/dev/null
  flags=$(pkg-config --cflags --libs covlog-fortran)
  # shellcheck disable=SC2086
  "$fc" -o "$work/module_pkgconfig" "$doc/fortran/example_module.f90" $flags
  module_runs=()
  for program in "$work/module-build/example_fortran_module" "$work/module_pkgconfig"; do
    run=$(mktemp -d -p "$work")
    (cd "$run" && LD_LIBRARY_PATH=$libdir "$program" >stdout)
    [ "$(tail -n 1 "$run/stdout")" = "true" ] || {
      echo "unexpected output of $program:" >&2; cat "$run/stdout" >&2; exit 1; }
    module_runs+=("$run")
  done
  for file in log.cov spec.cov sat.cov; do
    cmp "${module_runs[0]}/$file" "${module_runs[1]}/$file"
  done
fi
echo "installed package and pkg-config file both work; version, examples and man page in place"
