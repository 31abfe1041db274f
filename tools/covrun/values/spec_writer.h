// Specification bytes as cov_spec_log writes them: "#ideal", the ideal
// tokens each followed by a space, then "#delta" and the delta's token and a
// space, every line ended by a line feed.
#ifndef COVRUN_SPEC_WRITER_H
#define COVRUN_SPEC_WRITER_H

#include <string>
#include <vector>

namespace covrun {

std::string specification_bytes(const std::vector<long double> &ideal, long double delta);

}  // namespace covrun

#endif
