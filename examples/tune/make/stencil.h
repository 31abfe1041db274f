/*
 * Explicit steps of the heat equation u_t = u_xx on [0, 1] with the ends
 * held at 0, in tunable form: two quantities, the grid's temperatures and
 * the second difference of three neighbours. Built with no configuration,
 * both are double: the reference.
 */
#ifndef STENCIL_H
#define STENCIL_H

#include "covtune.h"

typedef COVTUNE_T(u, double) temperature;
typedef COVTUNE_T(laplacian, double) difference;

enum { grid_points = 201 };

/* `steps` steps of u += ratio * (u[i-1] - 2 u[i] + u[i+1]); ratio <= 1/2. */
void heat_steps(temperature u[grid_points], int steps, double ratio);

#endif
