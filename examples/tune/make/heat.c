/*
 * The heat equation from a sine profile, tuned with its own Makefile: the
 * temperature at the midpoint after 20,000 steps (about 0.29 of where it
 * started), logged and checked by the protocol covrun runs.
 */
#include <stdint.h>
#include <stdio.h>

#include "covlog.h"
#include "profile.h"
#include "stencil.h"

int main(void) {
    double start_values[grid_points];
    sine_profile(start_values, grid_points);
    temperature u[grid_points];
    for (int i = 0; i < grid_points; ++i) u[i] = (temperature)start_values[i];
    const int64_t start = current_time_ns();
    heat_steps(u, COVTUNE_REPETITIONS(20000), 0.25);
    const int64_t end = current_time_ns();
    cov_log("midpoint", "log.cov", 1, (long double)u[grid_points / 2]);
    cov_check("log.cov", "spec.cov", 1);
    FILE *score = fopen("score.cov", "w");
    if (score == NULL) return 1;
    fprintf(score, "%ld\n", (long)(end - start));
    fclose(score);
    return 0;
}
