# Flags as INTERFACE targets: a target states what it needs by linking one.
#
#   covlog::fp_discipline   every target of the project (applied below)
#   covlog::warnings        every target of the project (applied below)
#   covlog::sanitizers      every target with COVLOG_SANITIZE, and the fuzz targets
#   covlog::no_cxx_runtime  code that must run on libc and libm alone: the
#                           library and the eight programs

# Floating point is what this project measures, so the same source must give
# the same bits under every compiler and optimisation level: no contraction of
# a multiply and an add into a fused multiply-add (clang contracts by default,
# g++ whenever the target has FMA), no fast-math, and SSE arithmetic for float
# and double so that neither carries excess precision. Extended arithmetic is
# the x87 unit's, with its default 64-bit precision control.
# (The lists are variables too, so that covrun can report them.)
set(COVLOG_FP_FLAGS -ffp-contract=off -fno-fast-math -mfpmath=sse -msse2)
add_library(covlog_fp_discipline INTERFACE)
target_compile_options(covlog_fp_discipline INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:${COVLOG_FP_FLAGS}>"
  "$<$<COMPILE_LANGUAGE:Fortran>:-ffp-contract=off>")
add_library(covlog::fp_discipline ALIAS covlog_fp_discipline)

add_library(covlog_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(covlog_warnings INTERFACE
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra>"
    "$<$<AND:$<BOOL:${COVLOG_WERROR}>,$<COMPILE_LANGUAGE:C,CXX>>:-Werror>")
endif()
add_library(covlog::warnings ALIAS covlog_warnings)

# No exceptions, no RTTI, no guard calls for statics; and --as-needed, so
# that libstdc++ is not recorded as needed.
set(COVLOG_NO_CXX_RUNTIME_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
add_library(covlog_no_cxx_runtime INTERFACE)
target_compile_options(covlog_no_cxx_runtime INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:${COVLOG_NO_CXX_RUNTIME_FLAGS}>")
target_link_options(covlog_no_cxx_runtime INTERFACE -Wl,--as-needed)
add_library(covlog::no_cxx_runtime ALIAS covlog_no_cxx_runtime)

set(covlog_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_library(covlog_sanitizers INTERFACE)
target_compile_options(covlog_sanitizers INTERFACE ${covlog_sanitizer_flags})
target_link_options(covlog_sanitizers INTERFACE ${covlog_sanitizer_flags})
add_library(covlog::sanitizers ALIAS covlog_sanitizers)

# Every target made from here on. BUILD_INTERFACE: the flags are the build's,
# and an installed package must not ask its users for them.
link_libraries($<BUILD_INTERFACE:covlog::fp_discipline> $<BUILD_INTERFACE:covlog::warnings>)
if(COVLOG_SANITIZE)
  link_libraries($<BUILD_INTERFACE:covlog::sanitizers>)
endif()
