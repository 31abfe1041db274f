#!/usr/bin/env bash
# cmake --install into a prefix whose lib directory the loader searches makes
# the liblog.so programs run with no environment at all. The loader's search
# is changed only inside a private mount namespace: a cache built from the
# system's configuration plus the prefix's lib directory is bind-mounted over
# /etc/ld.so.cache there, so nothing outside this test sees it. Needs root and
# unshare; otherwise only the installed files are checked and the test skips.
#
#   installed_programs.sh BUILD_DIR LIBEXEC_SUBDIR LIB_SUBDIR
set -u
build=$1 libexec=$2 libdir=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
shared_programs="curvelen_b curvelen_c sinquad_b sinquad_c"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
for p in curvelen_ref curvelen_a curvelen_b curvelen_c sinquad_ref sinquad_a sinquad_b sinquad_c; do
  bin=$prefix/$libexec/covlog/$p
  [ -x "$bin" ] || { fail "$p is not installed in $libexec/covlog"; continue; }
  if readelf -d "$bin" | grep -qE '\((RPATH|RUNPATH)\)'; then fail "installed $p records a search path"; fi
done
[ -f "$prefix/$libdir/liblog.so" ] || fail "liblog.so is not installed in $libdir"
[ $failures -eq 0 ] || exit 1

if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
  echo "installed files checked; running them needs root and unshare: skipped"
  exit 77
fi

# Without the cache entry the loader must not find liblog.so (unless another
# copy is installed system-wide): the programs carry no path of their own.
if ! ldconfig -p | grep -q 'liblog\.so '; then
  mkdir "$work/unfound"
  (cd "$work/unfound" && env -i "$prefix/$libexec/covlog/curvelen_b" >/dev/null 2>&1) &&
    fail "curvelen_b ran although the loader was never told where liblog.so is"
fi

printf '%s\ninclude /etc/ld.so.conf\n' "$prefix/$libdir" >"$work/ld.so.conf"
export work prefix libexec shared_programs
unshare -m --propagation private bash -euc '
  if [ -d /var/cache/ldconfig ]; then mount -t tmpfs none /var/cache/ldconfig; fi
  ldconfig -X -f "$work/ld.so.conf" -C "$work/ld.so.cache"
  mount --bind "$work/ld.so.cache" /etc/ld.so.cache
  touch "$work/namespace-ready"
  for p in $shared_programs; do
    mkdir "$work/$p"
    (cd "$work/$p" && env -i "$prefix/$libexec/covlog/$p" >stdout 2>stderr; echo $? >status) &
  done
  wait
' 2>"$work/namespace.log"
if [ ! -e "$work/namespace-ready" ]; then
  echo "installed files checked; no private loader cache could be set up: skipped" >&2
  cat "$work/namespace.log" >&2
  exit 77
fi

for p in $shared_programs; do
  d=$work/$p
  [ "$(cat "$d/status" 2>/dev/null)" = 0 ] || fail "installed $p: status $(cat "$d/status" 2>/dev/null), stderr: $(cat "$d/stderr" 2>/dev/null)"
  [ "$(cat "$d/stdout" 2>/dev/null)" = false ] || fail "installed $p: standard output [$(cat "$d/stdout" 2>/dev/null)]"
  [ "$(wc -c <"$d/log.cov" 2>/dev/null)" = 30 ] || fail "installed $p: no 30-byte log.cov"
done
[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "installed programs run with no environment once the loader searches the prefix's $libdir"
