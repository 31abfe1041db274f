// Specifications as the library writes them: `covrun spec` and the spec.cov
// of every run go through the library's own specification writer, so their
// bytes are cov_spec_log's and the ideal and delta sections land as one
// record.
#ifndef COVRUN_VALUES_SPECIFICATION_H
#define COVRUN_VALUES_SPECIFICATION_H

#include "base/outcome.h"

#include <string>
#include <vector>

namespace covrun {

struct Specification {
    std::vector<long double> ideal;
    long double delta = 0;
    // A program run on several inputs is checked input by input: the first
    // per_input[0] values are the first input's ideal, and so on.
    std::vector<std::size_t> per_input{};
};

std::string specification_bytes(const Specification &spec);

// Appends the specification to `path` (created if missing); after a failure
// nothing of it is left that a reader takes for a value line. The Error's
// message is the reason.
Status append_specification(const std::string &path, const Specification &spec);

}  // namespace covrun

#endif
