// How loaded the machine is: the kernel's load average over the last
// minute, the count of runnable and waiting tasks that the timed runs share
// the cores with; none where /proc/loadavg cannot be read.
#ifndef COVRUN_RUN_LOAD_AVERAGE_H
#define COVRUN_RUN_LOAD_AVERAGE_H

#include <optional>

namespace covrun {

std::optional<double> load_average();

}  // namespace covrun

#endif
