#include "report/check_report.h"

#include "base/text_table.h"

#include <fmt/format.h>

namespace covrun {

void write_check_report(const ModelVerdict &model, const SpecModel &spec, std::ostream &out) {
    const Rendering delta = render(spec.delta);
    out << "delta: " << delta.decimal << " (" << token_of(spec.delta) << ", "
        << (spec.delta_set ? "from the specification" : "no delta section: exact agreement") << ")\n";
    TextTable t({"entry", "logged", "ideal", "difference", "delta", "result"},
                {Align::right, Align::left, Align::left, Align::left, Align::left, Align::left});
    for (const EntryComparison &c : model.entries) {
        std::string result = c.pass ? "pass" : fmt::format("FAIL: {}", c.reason);
        if (c.index == model.first_failure) result += "  <== first failure";
        t.add({std::to_string(c.index), c.logged.set ? render(c.logged.image).decimal : "(unset)",
               c.ideal.set ? render(c.ideal.image).decimal : "(unset)",
               c.has_difference ? render(c.difference).decimal : "-", delta.decimal, result});
    }
    t.render(out);
}

}  // namespace covrun
