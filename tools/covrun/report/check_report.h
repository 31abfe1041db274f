// The entry-by-entry view of a check, as `covrun check` prints it: every
// entry of the core's result judged by the core's rule, the first failure
// marked.
#ifndef COVRUN_REPORT_CHECK_REPORT_H
#define COVRUN_REPORT_CHECK_REPORT_H

#include "check_core.h"

#include <ostream>

namespace covrun {

void write_check_report(const covlog::CheckResult &result, std::ostream &out);

}  // namespace covrun

#endif
