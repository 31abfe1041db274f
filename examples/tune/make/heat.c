/*
 * The heat equation from a sine profile, tuned with its own Makefile: the
 * temperature at the midpoint after 20,000 steps (about 0.29 of where it
 * started), logged and checked by the protocol covrun runs.
 */
#include <stdint.h>

#include "covtune.h"
#include "profile.h"
#include "stencil.h"

int main(void) {
    double start_values[grid_points];
    sine_profile(start_values, grid_points);
    temperature u[grid_points];
    for (int i = 0; i < grid_points; ++i) u[i] = (temperature)start_values[i];
    const int64_t start = covtune_start();
    heat_steps(u, COVTUNE_REPETITIONS(20000), 0.25);
    return covtune_finish1(start, (long double)u[grid_points / 2]);
}
