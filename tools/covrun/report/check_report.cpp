/*
 * Prints a finished check as a table with one row per entry, under a line that gives the delta and
 * where it came from. The verdicts come from covlog::judge_entry; the helpers here only turn its
 * reason, values and difference into text, so a change to them cannot alter what passes.
 */
#include "report/check_report.h"

#include "base/text_table.h"
#include "values/check.h"
#include "values/value_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

namespace covrun {

namespace {

// A pass leaves the switch for the empty string. There is no default label, so a compiler can
// still warn when an enumerator has no case.
const char *reason(covlog::EntryWhy why) {
    switch (why) {
    case covlog::EntryWhy::pass: break;
    case covlog::EntryWhy::no_logged_value: return "no logged value";
    case covlog::EntryWhy::no_ideal_value: return "no ideal value";
    case covlog::EntryWhy::logged_nan_inf: return "logged value is NaN or infinite";
    case covlog::EntryWhy::exceeds_delta: return "difference exceeds delta";
    }
    return "";
}

std::string shown_value(const covlog::CheckEntry &e) { return e.set ? render(image_of(e)).decimal : "(unset)"; }

// With a NaN operand the difference is shown as "+nan", whichever NaN the
// x87 unit made of it; otherwise as computed (infinity minus infinity is
// the unit's default NaN, "-nan").
std::string shown_difference(const covlog::EntryResult &e) {
    if (!e.has_difference) return "-";
    const bool nan_operand = computes_as_nan(image_of(e.logged)) || computes_as_nan(image_of(e.ideal));
    return render(image_of(nan_operand ? std::numeric_limits<long double>::quiet_NaN() : e.difference)).decimal;
}

}  // namespace

void write_check_report(const covlog::CheckResult &result, std::ostream &out) {
    // The core's plain array is copied into an Image, the form that render and token_of take.
    Image delta_image;
    std::copy(std::begin(result.delta_image), std::end(result.delta_image), delta_image.begin());
    const Rendering delta = render(delta_image);
    out << "delta: " << delta.decimal << " (" << token_of(delta_image) << ", "
        << (result.delta_set     ? "from the specification"
            : result.delta_empty ? "the latest delta section holds no value: exact agreement"
                                 : "no delta section: exact agreement")
        << ")\n";
    TextTable t({"entry", "logged", "ideal", "difference", "delta", "result"},
                {Align::right, Align::left, Align::left, Align::left, Align::left, Align::left});
    for (int32_t i = 0; i < result.count; ++i) {
        const covlog::EntryResult e = covlog::judge_entry(result, i);
        std::string shown = e.pass ? "pass" : fmt::format("FAIL: {}", reason(e.why));
        // Later failures still read FAIL with their reason, but carry no mark.
        if (i == result.first_failure) shown += "  <== first failure";
        t.add({std::to_string(i), shown_value(e.logged), shown_value(e.ideal), shown_difference(e), delta.decimal,
               shown});
    }
    t.render(out);
}

}  // namespace covrun
