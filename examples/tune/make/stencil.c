/* The kernel of heat.c: one file the assignment changes, like heat.c. */
#include "stencil.h"

void heat_steps(temperature u[grid_points], int steps, double ratio) {
    temperature next[grid_points];
    next[0] = next[grid_points - 1] = 0;
    for (int s = 0; s < steps; ++s) {
        for (int i = 1; i < grid_points - 1; ++i) {
            const difference d = (difference)u[i - 1] - 2 * (difference)u[i] + (difference)u[i + 1];
            next[i] = u[i] + (temperature)((difference)ratio * d);
        }
        for (int i = 1; i < grid_points - 1; ++i) u[i] = next[i];
    }
}
