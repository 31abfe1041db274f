// `covlog_oracle check`: the kernels' published constants and facts,
// verified against the emulations. Prints one line per check.
#pragma once

namespace oracle {

// True when every check passed.
bool run_checks();

}  // namespace oracle
