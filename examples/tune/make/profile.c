/* The starting temperatures of heat.c: a file without quantities, which
 * every assignment compiles the same (with ccache, once for all). */
#include "profile.h"

#include <math.h>

void sine_profile(double *u, int n) {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) u[i] = sin(pi * i / (n - 1));
    u[0] = u[n - 1] = 0;
}
