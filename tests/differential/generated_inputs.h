// Seeded inputs for comparing the library with the literal baseline: values
// of every class, value lines in every spacing, and whole result logs and
// specification files whose outcome the checker's rules fully define.
#ifndef COVLOG_DIFFERENTIAL_GENERATED_INPUTS_H
#define COVLOG_DIFFERENTIAL_GENERATED_INPUTS_H

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace differential {

class Rng {
public:
    explicit Rng(uint64_t seed) : engine_(seed) {}
    uint64_t bits() { return engine_(); }
    int below(int n) { return int(engine_() % uint64_t(n)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_) < p; }

private:
    std::mt19937_64 engine_;
};

// Any 10-byte image, unsupported encodings included: writers copy them all.
long double any_encoding(Rng &rng);
// A value of a class the checker's rules speak of: zeros, subnormals,
// normals, infinities and NaNs with payloads.
long double any_value(Rng &rng);

// The 20 digits of a value's image; lower case when asked.
std::string token_text(long double value, bool lower = false);

struct CheckCase {
    std::string log, spec;  // file contents
    int32_t count = 0;
};

// Several result sections and ideal and delta sections, with odd spacing,
// surplus tokens, headers with trailing letters, delta lines over 79
// characters. With long_lines, some value lines exceed 999,999 characters
// and are read in pieces. Every entry below the count is set by a well-formed
// token in both files.
CheckCase make_check_case(uint64_t seed, bool long_lines);

// Which entries end up set by a well-formed token when the checker's reading
// rules are applied to the two files (fgets pieces, the 80-byte delta read,
// tokens split at spaces); spec_defined is false when a header line with no
// line after it, or a delta line that does not begin with a token, leaves the
// outcome open.
struct Coverage {
    std::vector<bool> logged, ideal;
    bool spec_defined = true;
    // Entries 0 to this minus one are set in both files.
    int32_t defined_prefix() const;
};
Coverage coverage(std::string_view log, std::string_view spec);

}  // namespace differential

#endif
