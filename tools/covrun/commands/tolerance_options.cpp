/*
 * Turns the text of the tolerance options into the numbers that verdicts rest on.
 * add_tolerance_options binds the options to strings that the parser fills; entry_tolerances_of,
 * called once parsing is over, checks them and builds one tolerance for all entries plus the
 * single entries' own. The first bad option ends it with an error, so the caller gets complete
 * tolerances or none.
 */
#include "commands/tolerance_options.h"

#include "base/files.h"
#include "values/value_parse.h"

#include <fmt/format.h>

namespace covrun {

void add_tolerance_options(CLI::App &app, ToleranceOptions &o, CLI::Option *number) {
    app.add_option("--rtol", o.rtol,
                   fmt::format("An entry passes within atol + rtol * |its reference value| (default: {})",
                               number->get_name()))
        ->excludes(number)
        ->type_name("TOL");
    app.add_option("--atol", o.atol, "The absolute part of every entry's tolerance (default: 0)")->type_name("TOL");
    app.add_option("--per-entry", o.per_entry,
                   "Tolerances of single entries, one line each: INDEX RTOL ATOL (index from 0, # comments)")
        ->type_name("FILE");
}

Outcome<EntryTolerances> entry_tolerances_of(const ToleranceOptions &o, const std::string &number_text,
                                             const std::string &number_option, bool absolute) {
    // One rule for every tolerance of covrun's: finite and at least 0.
    auto number = [](const std::string &option, const std::string &text) { return parse_tolerance(text, option); };
    if (absolute && (!o.rtol.empty() || !o.atol.empty()))
        return Error(fmt::format("--absolute makes {} the atol: give --rtol and --atol instead, without --absolute",
                                 number_option));
    const auto first = number(o.rtol.empty() ? number_option : "--rtol", o.rtol.empty() ? number_text : o.rtol);
    if (!first) return first.error();
    EntryTolerances t;
    // With the number 0.5, --absolute gives rtol 0 and atol 0.5, so an entry whose ideal is 100
    // passes within 0.5; without it the rtol is 0.5 and the same entry passes within 50.
    if (absolute) t.all = {0, *first};
    else t.all.rtol = *first;
    // Under --absolute this is skipped, as a given --atol was refused above, so the atol taken
    // from the number stands.
    if (!o.atol.empty()) {
        const auto atol = number("--atol", o.atol);
        if (!atol) return atol.error();
        t.all.atol = *atol;
    }
    if (!o.per_entry.empty()) {
        const auto text = read_file(o.per_entry);
        if (!text) return text.error().within(fmt::format("--per-entry '{}'", o.per_entry));
        auto by_entry = parse_per_entry(*text, o.per_entry);
        if (!by_entry) return by_entry.error();
        t.by_entry = std::move(*by_entry);
    }
    return t;
}

}  // namespace covrun
