#include "tune/decision.h"

#include <algorithm>

namespace covrun {

Rival::Standing standing_of(const std::optional<Speedup> &ratio, double tie) {
    if (!ratio || !ratio->ci95) return Rival::Standing::unresolved;
    // Equivalence first: a rival a little slower but within the margin is
    // as good as the fastest, and may be the simpler one.
    if (ratio->ci95->low >= 1.0 - tie && ratio->ci95->high <= 1.0 + tie) return Rival::Standing::equivalent;
    if (ratio->ci95->high < 1.0) return Rival::Standing::slower;
    return Rival::Standing::unresolved;
}

Decision decide(const std::vector<Contender> &contenders, double tie, Metric metric) {
    Decision d;
    const Contender *fastest = nullptr;
    for (const Contender &c : contenders)
        if (!c.dropped && (!fastest || c.speedup > fastest->speedup)) fastest = &c;
    if (!fastest) return d;
    d.fastest = fastest->row;
    const Contender *chosen = fastest;
    for (const Contender &c : contenders) {
        if (&c == fastest) continue;
        Rival r;
        r.row = c.row;
        r.ratio = paired_speedup(*fastest->runs, *c.runs, metric);
        r.standing = c.dropped ? Rival::Standing::dropped : standing_of(r.ratio, tie);
        if (r.standing == Rival::Standing::equivalent &&
            (c.lowered < chosen->lowered || (c.lowered == chosen->lowered && c.speedup > chosen->speedup)))
            chosen = &c;
        d.rivals.push_back(r);
    }
    d.chosen = chosen->row;
    d.resolved = true;
    for (Rival &r : d.rivals) {
        if (r.standing != Rival::Standing::unresolved) continue;
        const Contender &c = *std::find_if(contenders.begin(), contenders.end(),
                                           [&](const Contender &x) { return x.row == r.row; });
        if (r.ratio && r.ratio->ci95 && r.ratio->ci95->high <= 1.0 + tie && c.lowered >= chosen->lowered) {
            r.standing = Rival::Standing::no_better;
            continue;
        }
        d.resolved = false;
        const auto against = paired_speedup(*chosen->runs, *c.runs, metric);
        if (against && against->ci95)
            d.could_be_faster = std::max(d.could_be_faster.value_or(0.0), against->ci95->high);
    }
    return d;
}

}  // namespace covrun
