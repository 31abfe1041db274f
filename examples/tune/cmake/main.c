/*
 * A pendulum released at 1 radian, integrated for 20 time units in steps
 * of 0.0002 by step.F90; the angle at the end is logged and checked by the
 * protocol covrun runs. This file has no quantities: with ccache it
 * compiles once for all assignments.
 */
#include <stdint.h>
#include <stdio.h>

#include "covlog.h"

void pendulum_steps(double *theta, double *omega, int steps, double dt);

int main(void) {
    double theta = 1.0, omega = 0.0;
    const int64_t start = current_time_ns();
    pendulum_steps(&theta, &omega, 100000, 0.0002);
    const int64_t end = current_time_ns();
    cov_log("theta", "log.cov", 1, (long double)theta);
    cov_check("log.cov", "spec.cov", 1);
    FILE *score = fopen("score.cov", "w");
    if (score == NULL) return 1;
    fprintf(score, "%ld\n", (long)(end - start));
    fclose(score);
    return 0;
}
