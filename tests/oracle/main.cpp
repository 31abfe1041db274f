// covlog_oracle: predicts, with MPFR, the value token each of the eight
// benchmark programs logs, and checks the kernels' published constants.
//
//   covlog_oracle tokens   eight lines "PROGRAM TOKEN"
//   covlog_oracle check    one line per check; non-zero status if any fails
#include <cstdio>
#include <cstring>

#include <mpfr.h>

#include "oracle_checks.h"
#include "predictions.h"
#include "real.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: covlog_oracle tokens|check\n");
  return 2;
}

int print_tokens() {
  const oracle::Predictions p = oracle::predict_all();
  if (oracle::Real::range_violations() != 0) {
    std::fprintf(stderr, "covlog_oracle: %ld results left their format's normal range; no prediction\n",
                 oracle::Real::range_violations());
    return 1;
  }
  for (std::size_t i = 0; i < p.curvelen.size(); ++i)
    std::printf("%s %s\n", oracle::kCurvelenVariants[i].program, p.curvelen[i].token.c_str());
  for (std::size_t i = 0; i < p.sinquad.size(); ++i)
    std::printf("%s %s\n", oracle::kSinquadVariants[i].program, p.sinquad[i].token.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return usage();
  int status;
  if (std::strcmp(argv[1], "tokens") == 0) status = print_tokens();
  else if (std::strcmp(argv[1], "check") == 0) status = oracle::run_checks() ? 0 : 1;
  else return usage();
  mpfr_free_cache();
  return status;
}
