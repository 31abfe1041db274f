// Summaries of repeated time measurements.
#ifndef COVRUN_REPORT_STATISTICS_H
#define COVRUN_REPORT_STATISTICS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace covrun {

struct Summary {
    bool valid = false;
    std::size_t runs = 0;
    double mean = 0, stddev = 0;  // stddev: the sample standard deviation (n - 1), 0 for one run
    double median = 0, min = 0, max = 0;
};

// Mean, standard deviation, median (the mean of the middle two for an even
// count), minimum, maximum.
Summary summarize(const std::vector<int64_t> &samples);
Summary summarize(const std::vector<double> &samples);

double median_of(std::vector<double> samples);  // samples must not be empty

}  // namespace covrun

#endif
