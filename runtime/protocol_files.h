// The fixed names of the files through which the library, the benchmark
// programs and a driver meet in a working directory.
#ifndef COVLOG_PROTOCOL_FILES_H
#define COVLOG_PROTOCOL_FILES_H

namespace covlog::files {

inline constexpr char kResultLog[] = "log.cov";
inline constexpr char kSpecification[] = "spec.cov";
inline constexpr char kVerdict[] = "sat.cov";
inline constexpr char kScore[] = "score.cov";
// cov_check_par's verdict file: prefix, the caller's name unchanged, suffix.
inline constexpr char kNamedVerdictPrefix[] = "sat_";
inline constexpr char kNamedVerdictSuffix[] = ".cov";

}  // namespace covlog::files

#endif
