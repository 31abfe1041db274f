/*
 * Finds the known name closest to a mistyped one by filling a table of edit distances row by row
 * and keeping the best candidate within a small allowance.
 */
#include "base/spelling.h"

#include <algorithm>

namespace covrun {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the table suffice: a swap looks two rows back.
    std::vector<std::size_t> before(b.size() + 1), above(b.size() + 1), row(b.size() + 1);
    // Turning an empty string into the first j characters of b takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) above[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // The rows move up by one: above becomes before, row becomes above, and the oldest is left
        // to be overwritten.
        before.swap(above);
        above.swap(row);
    }
    return above[b.size()];
}

std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string> &names) {
    // Leading dashes do not count: "--jbos" has 4 letters and so is allowed one edit. The distance
    // must also stay below the number of letters, so a single letter gets no hint for a different
    // name.
    const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
    const std::size_t allowed = letters >= 6 ? 2 : 1;
    std::optional<std::string> best;
    std::size_t best_distance = allowed + 1;
    for (const auto &name : names) {
        const std::size_t d = edit_distance(typed, name);
        if (d < best_distance && d < letters) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace covrun
