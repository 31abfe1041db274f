#!/usr/bin/env bash
# Installs a covlog build into a scratch prefix and builds the C example
# against it twice, through the CMake package and through pkg-config; both
# programs must run from the prefix and leave the same files.
# Usage: install_test.sh BUILD_DIR EXAMPLE_SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 example=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name liblog.so -print -quit)")
[ -f "$libdir/liblog.so" ] || { echo "liblog.so not installed" >&2; exit 1; }
[ -f "$prefix/include/covlog.h" ] || { echo "covlog.h not installed" >&2; exit 1; }
# The library's internals stay in the source tree: one public header only.
headers=$(cd "$prefix" && find . -name '*.h' -o -name '*.hpp' | sort | tr '\n' ' ')
[ "$headers" = "./include/covlog.h " ] || { echo "installed headers [$headers], expected covlog.h alone" >&2; exit 1; }

# The CMake package.
cmake -S "$example" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null

# pkg-config, found only through the installed .pc file.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs covlog)
case "$flags" in *"$prefix"*) ;; *) echo "pkg-config flags do not point into the prefix: $flags" >&2; exit 1 ;; esac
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
echo "installed package and pkg-config file both work"
