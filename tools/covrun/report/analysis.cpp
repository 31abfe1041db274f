#include "report/analysis.h"

#include "run/results.h"
#include "values/check.h"

#include <set>

namespace covrun {

int distinguishing_digits(const std::vector<Image> &values, int at_least) {
    std::set<Image> distinct(values.begin(), values.end());
    for (int d = at_least; d < 21; ++d) {
        std::set<std::string> printed;
        for (const auto &v : distinct) printed.insert(short_decimal(v, d));
        if (printed.size() == distinct.size()) return d;
    }
    return 21;
}

std::vector<ProgramAnalysis> analyse(const ExperimentResult &result) {
    std::vector<ProgramAnalysis> out;
    const ExperimentOptions &o = result.options;
    for (const FamilyResult &f : result.families) {
        std::optional<double> ref_median;
        std::size_t first = out.size();
        for (const ProgramResult &p : f.programs) {
            ProgramAnalysis a;
            a.family = &f;
            a.program = &p;
            std::vector<int64_t> kernel, wall;
            for (const RunRecord &r : p.runs) {
                kernel.push_back(r.kernel_ns);
                wall.push_back(r.wall_ns);
            }
            a.kernel = summarize(kernel);
            a.wall = summarize(wall);
            a.measured = !p.failure && !p.runs.empty() && f.have_ideal;
            if (!p.runs.empty()) {
                a.logged = p.runs.back().logged;
                for (const RunRecord &r : p.runs) a.value_changed |= r.logged != a.logged;
                const RunRecord &last = p.runs.back();
                a.own_verdict = last.printed_verdict ? *last.printed_verdict : last.sat;
                for (const RunRecord &r : p.runs)
                    a.printed_differs_from_sat |= r.printed_verdict && *r.printed_verdict != r.sat;
            }
            if (a.measured) {
                a.error = measure_error(a.logged, f.ideal);
                for (long double t : o.thresholds)
                    a.threshold_pass.push_back(passes(a.logged, f.ideal, delta_for(t, o.absolute, f.ideal)));
                if (p.spec.reference && a.kernel.valid) ref_median = a.kernel.median;
            }
            out.push_back(a);
        }
        for (std::size_t i = first; i < out.size(); ++i)
            if (ref_median && out[i].measured && out[i].kernel.valid && out[i].kernel.median > 0)
                out[i].speedup = *ref_median / out[i].kernel.median;
    }
    return out;
}

}  // namespace covrun
