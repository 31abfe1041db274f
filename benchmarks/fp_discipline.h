// Compile-time guards for the kernels' arithmetic. Every operation of a
// kernel must be rounded once in the precision its variant names: float and
// double on SSE with no wider intermediates, extended on the x87 unit with
// 64-bit significands, nothing fused into a multiply-add, no fast-math.
#ifndef COVLOG_BENCHMARKS_FP_DISCIPLINE_H
#define COVLOG_BENCHMARKS_FP_DISCIPLINE_H

#include <cfloat>

#if defined(__FAST_MATH__)
#error "the benchmark kernels must not be built with fast-math"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "the benchmark kernels must not be built with -ffinite-math-only"
#endif
#if !defined(__SSE2_MATH__)
#error "float and double arithmetic must run on SSE2 (-mfpmath=sse -msse2)"
#endif

// clang honours this for the whole translation unit whatever the command
// line says; g++ gets -ffp-contract=off from the build, and the build-matrix
// script checks the -march=native binaries for fused instructions.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

static_assert(FLT_EVAL_METHOD == 0, "float and double operations must not carry excess precision");
static_assert(FLT_MANT_DIG == 24 && DBL_MANT_DIG == 53, "float and double must be IEEE binary32 and binary64");
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384, "long double must be the x87 80-bit extended format");

#endif
