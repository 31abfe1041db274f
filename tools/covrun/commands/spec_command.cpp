// covrun spec: a specification from decimal or hexadecimal values, byte for
// byte what cov_spec_log writes.
#include "base/paths.h"
#include "commands/commands.h"
#include "values/specification.h"
#include "values/value_format.h"
#include "values/value_parse.h"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace covrun {

namespace {

// The numbers stay as text here, so that write_spec can tell an option not given (empty) from a
// zero and can quote the text in its messages.
struct SpecOptions {
    std::string out, delta, rel_delta;
    std::vector<std::string> values;
};

// One delta serves every entry: taken from the smallest finite magnitude,
// so that no entry passes beyond the relative bound.
Outcome<long double> relative_delta(const std::string &text, const std::vector<long double> &ideal) {
    const auto relative = parse_tolerance(text, "--rel-delta");
    if (!relative) return relative.error();
    // Needed because smallest starts at 0 and no magnitude lies below it: the first finite value
    // is taken whatever its size, later ones only if smaller. Infinities and NaNs are skipped, so
    // 4, -0.5 and inf leave 0.5, and --rel-delta 1e-3 then gives 0.0005. A zero among the values
    // makes the delta 0.
    bool any = false;
    long double smallest = 0;
    for (long double v : ideal)
        if (std::isfinite(v) && (!any || std::fabs(v) < smallest)) {
            smallest = std::fabs(v);
            any = true;
        }
    if (!any) return Error("a relative delta needs at least one finite value");
    const long double delta = *relative * smallest;
    if (!std::isfinite(delta))  // the product overflowed: an infinite delta passes everything
        return Error(fmt::format("--rel-delta '{}' of the magnitude {} gives an infinite delta", text,
                                 render(image_of(smallest)).decimal));
    if (ideal.size() > 1)
        say(fmt::format("delta {} is the relative delta times the smallest magnitude, {}",
                        render(image_of(delta)).decimal, render(image_of(smallest)).decimal));
    return delta;
}

Outcome<int> write_spec(const SpecOptions &o) {
    if (o.delta.empty() && o.rel_delta.empty()) return Error("spec needs --delta D or --rel-delta R");
    std::vector<long double> ideal;
    // Every value is parsed before anything is written, so a bad one ends the command with the
    // output untouched. A note from the parser is only shown; its value is kept.
    for (const std::string &v : o.values) {
        const auto p = parse_extended(v);
        if (!p) return Error(fmt::format("'{}' is not a floating-point value", v));
        if (!p->note.empty()) say(fmt::format("'{}': {}", v, p->note));
        ideal.push_back(p->value);
    }
    long double delta = 0;
    // At most one of the two is set, since add_spec_command makes the options exclude each other,
    // and the check at the top refuses neither being set; so the else branch has a --rel-delta
    // text to parse.
    if (!o.delta.empty()) {
        const auto d = parse_tolerance(o.delta, "--delta");
        if (!d) return d.error();
        delta = *d;
    } else {
        const auto d = relative_delta(o.rel_delta, ideal);
        if (!d) return d.error();
        delta = *d;
    }
    const Specification spec{ideal, delta};
    if (o.out.empty() || is_standard_output(o.out)) {
        std::cout << specification_bytes(spec);
        // Flushed before the stream is tested, so that a write that fails only when the buffer
        // empties still ends in exit_usage.
        std::cout.flush();
        return std::cout ? exit_ok : exit_usage;
    }
    if (const Status appended = append_specification(o.out, spec); !appended)
        return appended.error().within("cannot append to '" + o.out + "'");
    return exit_ok;
}

}  // namespace

void add_spec_command(CommandLine &cli) {
    // The callback holds its own share of the options, which CLI11 fills while parsing, after this
    // function has returned.
    auto o = std::make_shared<SpecOptions>();
    CLI::App &spec = cli.add("spec", "Write a specification from decimal or hexadecimal values",
                             [o] { return write_spec(*o); });
    spec.add_option("--out", o->out, "Append to FILE (as cov_spec_log does) instead of standard output (-)")->type_name("FILE");
    auto *d = spec.add_option("--delta", o->delta, "Absolute delta")->type_name("NUMBER");
    auto *r = spec.add_option("--rel-delta", o->rel_delta, "Delta relative to the smallest magnitude of the values")->type_name("NUMBER");
    d->excludes(r);
    spec.add_option("VALUE", o->values, "Ideal values (decimal, 0x hexadecimal, inf, nan)")->required();
    spec.positionals_at_end(false);
    add_examples(spec, {"covrun spec --out spec.cov --rel-delta 1e-9 -- 3819718.6342054104307",
                  "covrun spec --delta 0.5 1 2 3"});
}

}  // namespace covrun
