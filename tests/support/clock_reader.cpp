// Reads the clock once through the runtime and prints the reading; under
// no_clock it shows the runtime's clock failure path instead.
#include "covlog.h"

#include <cinttypes>
#include <cstdio>

int main() {
    std::printf("before ");  // buffered output must survive the failure exit
    const int64_t t = current_time_ns();
    std::printf("%" PRId64 "\n", t);
    return 0;
}
