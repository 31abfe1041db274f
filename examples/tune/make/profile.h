/* sin(pi x) at n equally spaced points of [0, 1], exactly 0 at both ends. */
#ifndef PROFILE_H
#define PROFILE_H

void sine_profile(double *u, int n);

#endif
