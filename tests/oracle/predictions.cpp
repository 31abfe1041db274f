/*
 * Wraps each of the eight emulations in a job and runs them in threads, or one after another if
 * MPFR shares its state.
 */
#include "predictions.h"

#include <mpfr.h>

#include <functional>
#include <thread>
#include <vector>

namespace oracle {

Predictions predict_all() {
  Predictions p;
  std::vector<std::function<void()>> jobs;
  // Each job writes only its own array slot, so no lock is needed.
  for (std::size_t i = 0; i < p.curvelen.size(); ++i)
    jobs.emplace_back([&p, i] { p.curvelen[i] = emulate_curvelen(kCurvelenVariants[i]); });
  for (std::size_t i = 0; i < p.sinquad.size(); ++i)
    jobs.emplace_back([&p, i] { p.sinquad[i] = emulate_sinquad(kSinquadVariants[i]); });

  if (!mpfr_buildopt_tls_p()) {
    for (auto &job : jobs) job();
    return p;
  }
  // MPFR caches constants such as pi per thread; each thread frees its own.
  std::vector<std::thread> threads;
  for (auto &job : jobs)
    threads.emplace_back([&job] {
      job();
      mpfr_free_cache();
    });
  // The jobs refer to p and to the vector, so all must finish before returning.
  for (auto &thread : threads) thread.join();
  return p;
}

}  // namespace oracle
