# Flags that every target of the project is built with.
#
# Floating point is what this project measures, so the same source must give
# the same bits under every compiler and optimisation level: no contraction of
# a multiply and an add into a fused multiply-add (clang contracts by default,
# g++ whenever the target has FMA), no fast-math, and SSE arithmetic for float
# and double so that neither carries excess precision. Extended arithmetic is
# the x87 unit's, with its default 64-bit precision control.
set(COVLOG_FP_FLAGS -ffp-contract=off -fno-fast-math -mfpmath=sse -msse2)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${COVLOG_FP_FLAGS}>")
add_compile_options("$<$<COMPILE_LANGUAGE:Fortran>:-ffp-contract=off>")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra>")
  if(COVLOG_WERROR)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
  endif()
endif()

# Code that must run on libc and libm alone (the library and the eight
# programs) gets these: no exceptions, no RTTI, no guard calls for statics.
set(COVLOG_FREESTANDING_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# ...and links with --as-needed, so that libstdc++ is not recorded.
set(COVLOG_AS_NEEDED_LINK -Wl,--as-needed)

if(COVLOG_SANITIZE)
  set(COVLOG_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${COVLOG_SANITIZER_FLAGS})
  add_link_options(${COVLOG_SANITIZER_FLAGS})
endif()
