// Summaries of repeated time measurements.
#ifndef COVRUN_STATISTICS_H
#define COVRUN_STATISTICS_H

#include <cstdint>
#include <vector>

namespace covrun {

struct Summary {
    bool valid = false;
    double median = 0, min = 0, max = 0;
};

// Median (the mean of the middle two for an even count), minimum, maximum.
Summary summarize(std::vector<int64_t> samples);

}  // namespace covrun

#endif
