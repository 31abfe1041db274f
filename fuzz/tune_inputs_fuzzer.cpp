// Fuzzes what covrun tune reads from people and programs: argument lines
// (split as a shell splits them), the numbers a program prints, and a
// --per-entry tolerance file. The first byte picks the reader. A split line
// must read back the same from its quoted form; a printed value's text must
// be a piece of the output, in order, and read as that value; a tolerance
// file that is accepted holds only non-negative finite tolerances.
#include "fuzz_check.h"
#include "run/shell_quote.h"
#include "run/shell_words.h"
#include "values/printed_values.h"
#include "values/tolerance.h"
#include "values/value_parse.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const auto words = covrun::shell_words(text);
        if (!words) break;
        const auto again = covrun::shell_words(covrun::shell_join(*words));
        FUZZ_CHECK(again && *again == *words, "'%s' does not read back from its quoted form",
                   std::string(text).c_str());
        break;
    }
    case 1: {
        std::size_t from = 0;
        for (const covrun::PrintedValue &v : covrun::printed_values(text)) {
            const std::size_t at = text.find(v.text, from);
            FUZZ_CHECK(at != std::string_view::npos, "'%s' is not in the output after offset %zu", v.text.c_str(), from);
            from = at + v.text.size();
            const auto parsed = covrun::parse_extended(v.text);
            FUZZ_CHECK(bool(parsed), "'%s' was taken for a number", v.text.c_str());
            FUZZ_CHECK(std::memcmp(&parsed->value, &v.value, 10) == 0 || (std::isnan(v.value) && std::isnan(parsed->value)),
                       "'%s' read as another value", v.text.c_str());
            FUZZ_CHECK(v.last_digit >= 0, "'%s' has a negative last digit", v.text.c_str());
        }
        break;
    }
    default: {
        const auto read = covrun::parse_per_entry(std::string(text), "fuzz");
        if (!read) break;
        for (const auto &[index, t] : *read)
            FUZZ_CHECK(t.rtol >= 0 && t.atol >= 0 && std::isfinite(t.rtol) && std::isfinite(t.atol) &&
                           std::isfinite(t.bound),
                       "entry %zu accepted with rtol %Lg, atol %Lg, bound %Lg", index, t.rtol, t.atol, t.bound);
        break;
    }
    }
    return 0;
}
