// The entry-by-entry view of a check, as `covrun check` prints it.
#ifndef COVRUN_CHECK_REPORT_H
#define COVRUN_CHECK_REPORT_H

#include "values/checker_model.h"

#include <ostream>

namespace covrun {

void write_check_report(const ModelVerdict &model, const SpecModel &spec, std::ostream &out);

}  // namespace covrun

#endif
