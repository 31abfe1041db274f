// Durations as people read them, in the unit that suits their size.
#ifndef COVRUN_BASE_DURATIONS_H
#define COVRUN_BASE_DURATIONS_H

#include <string>

namespace covrun {

// "812.3 ms", "1.204 s", "950 ns"
std::string format_duration(double ns);
// "894.3 [890.1 .. 901.2] ms": the three in the median's unit.
std::string format_duration_range(double median, double min, double max);
// "894.3 (892.0–896.1) [890.1 .. 901.2] ms": with an interval of the median.
std::string format_duration_interval(double median, double low, double high, double min, double max);

}  // namespace covrun

#endif
