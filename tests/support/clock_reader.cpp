// Reads the clock once through the runtime and prints the reading; under
// no_clock it shows the runtime's clock failure path instead.
// Usage: clock_reader ns|us|sec
#include "covlog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    const char *unit = argc > 1 ? argv[1] : "ns";
    std::printf("before ");  // buffered output must survive the failure exit
    int64_t t;
    if (std::strcmp(unit, "us") == 0) t = current_time_us();
    else if (std::strcmp(unit, "sec") == 0) t = current_time_sec();
    else t = current_time_ns();
    std::printf("%" PRId64 "\n", t);
    return 0;
}
