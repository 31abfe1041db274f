#!/usr/bin/env bash
# How each benchmark program obtains the runtime, read from the binaries:
# _ref and _a carry all of it and need only libc and libm; _b and _c need
# liblog.so as well and import from it exactly cov_log, cov_check and
# current_time_ns. None records a search path, and every one defines fun.
#
#   link_modes.sh LIBLOG PROGRAM...
set -u
liblog=$1; shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

entry_points="cov_arr_log cov_arr_log_ cov_arr_spec_log cov_arr_spec_log_ cov_check cov_check_ cov_check_par
cov_deserialize cov_log cov_log_ cov_rand cov_rand_sp cov_serialize cov_spec_log cov_spec_log_
current_time_ns current_time_sec current_time_us rdtsc"
liblog_exports=$(nm -D --defined-only "$liblog" | awk '{ print $3 }' | sort)

for program in "$@"; do
  name=$(basename "$program")
  dynamic=$(readelf -d "$program")
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
  if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then fail "$name records a search path"; fi
  nm "$program" | grep -qE ' T fun$' || fail "$name does not define fun"
  case $name in
    *_ref|*_a)
      [ "$needed" = "libc.so.6 libm.so.6 " ] || fail "$name needs [$needed], expected only libc and libm"
      defined=$(nm --defined-only "$program" | awk '$2 == "T" { print $3 }' | sort)
      missing=$(comm -23 <(tr ' ' '\n' <<<"$entry_points" | sort) <(echo "$defined"))
      [ -z "$missing" ] || fail "$name lacks runtime entry points: $(echo $missing)"
      ;;
    *_b|*_c)
      [ "$needed" = "libc.so.6 liblog.so libm.so.6 " ] || fail "$name needs [$needed], expected liblog, libc and libm"
      imported=$(comm -12 <(nm -D --undefined-only "$program" | awk '{ print $2 }' | sed 's/@.*//' | sort) \
                          <(echo "$liblog_exports") | tr '\n' ' ')
      [ "$imported" = "cov_check cov_log current_time_ns " ] ||
        fail "$name imports [$imported] from liblog.so, expected cov_check cov_log current_time_ns"
      if nm --defined-only "$program" | grep -qE ' T (cov_|current_time_)'; then
        fail "$name carries runtime code of its own"
      fi
      ;;
    *) fail "$name: not a benchmark program" ;;
  esac
done

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "link modes of $# programs as documented"
