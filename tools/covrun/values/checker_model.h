// The checker's way of reading a result log and a specification file, entry
// by entry, so that a person can see why a verdict came out as it did. It
// follows the library's rules (pieces of 999,999 characters, the 79-character
// delta line, entries that nothing set fail); the verdict itself is taken
// from the library (library_verdict.h) and compared with this model.
#ifndef COVRUN_CHECKER_MODEL_H
#define COVRUN_CHECKER_MODEL_H

#include "values/value_format.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace covrun {

struct ModelEntry {
    Image image{};
    bool set = false;  // a value line put a token here
};

std::vector<ModelEntry> read_logged(std::string_view bytes, int32_t count);

struct SpecModel {
    std::vector<ModelEntry> ideal;
    Image delta = image_of(0.0L);  // +0.0 until a delta section sets it
    bool delta_set = false;
};
SpecModel read_specification(std::string_view bytes, int32_t count);

struct EntryComparison {
    int32_t index = 0;
    ModelEntry logged, ideal;
    Image difference{};
    bool has_difference = false;
    bool pass = false;
    const char *reason = "";  // why it failed
};

struct ModelVerdict {
    std::vector<EntryComparison> entries;
    int32_t first_failure = -1;
    bool verdict = true;
};

// cov_check's comparison: a logged NaN or infinity fails, then the larger
// minus the smaller must not exceed delta; every entry is shown, the verdict
// is set by the first failure.
ModelVerdict compare_entries(const std::vector<ModelEntry> &logged, const SpecModel &spec);

// One comparison with the same rule, for an arbitrary delta.
bool within_delta(const Image &logged, const Image &ideal, long double delta);

}  // namespace covrun

#endif
