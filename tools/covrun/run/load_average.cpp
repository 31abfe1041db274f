/*
 * Takes the first number in /proc/loadavg; a failed parse or negative value gives nullopt.
 */
#include "run/load_average.h"

#include <fstream>

namespace covrun {

std::optional<double> load_average() {
    std::ifstream in("/proc/loadavg");
    double one_minute = 0;
    if (!(in >> one_minute) || one_minute < 0) return std::nullopt;
    return one_minute;
}

}  // namespace covrun
