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

Decision decide(const std::vector<Contender> &contenders, double tie, Metric metric, const MedianBounds &bounds) {
    Decision d;
    const Contender *fastest = nullptr;
    for (const Contender &c : contenders)
        if (!c.dropped && c.comparable && (!fastest || c.speedup > fastest->speedup)) fastest = &c;
    for (const Contender &c : contenders)
        if (!c.comparable) {
            d.rivals.push_back({c.row, Rival::Standing::incomparable, std::nullopt});
            d.resolved = false;
        }
    if (!fastest) return d;
    d.fastest = fastest->row;
    const Contender *chosen = fastest;
    for (const Contender &c : contenders) {
        if (&c == fastest || !c.comparable) continue;
        Rival r;
        r.row = c.row;
        r.ratio = paired_speedup(*fastest->runs, *c.runs, metric, bounds);
        r.standing = c.dropped ? Rival::Standing::dropped : standing_of(r.ratio, tie);
        if (r.standing == Rival::Standing::equivalent &&
            (c.lowered < chosen->lowered || (c.lowered == chosen->lowered && c.speedup > chosen->speedup)))
            chosen = &c;
        d.rivals.push_back(r);
    }
    d.chosen = chosen->row;
    for (Rival &r : d.rivals) {
        if (r.standing != Rival::Standing::unresolved) continue;
        const Contender &c = *std::find_if(contenders.begin(), contenders.end(),
                                           [&](const Contender &x) { return x.row == r.row; });
        // The bound is on what choosing the rival instead could gain, so it
        // is taken against the chosen one (the fastest, or one shown
        // equivalent to it), and against the fastest as well.
        const auto against = chosen == fastest ? r.ratio : paired_speedup(*chosen->runs, *c.runs, metric, bounds);
        const auto at_most = [&](const std::optional<Speedup> &s) { return s && s->ci95 && s->ci95->high <= 1.0 + tie; };
        if (at_most(r.ratio) && at_most(against)) {
            r.standing = c.lowered >= chosen->lowered ? Rival::Standing::no_better : Rival::Standing::within_margin;
            continue;
        }
        d.resolved = false;
        if (against && against->ci95)
            d.could_be_faster = std::max(d.could_be_faster.value_or(0.0), against->ci95->high);
    }
    const auto reference = std::find_if(contenders.begin(), contenders.end(), [](const Contender &c) { return c.reference; });
    if (reference == contenders.end() || chosen == &*reference) return d;
    const auto over = paired_speedup(*reference->runs, *chosen->runs, metric, bounds);
    if (over && over->ci95 && over->ci95->low > 1.0) return d;
    d.kept_reference = true;
    d.best = chosen->row;
    d.best_speedup = over;
    d.chosen = reference->row;
    // Settled once the best could gain at most the margin over it.
    if (!(over && over->ci95 && over->ci95->high <= 1.0 + tie)) {
        d.resolved = false;
        if (over && over->ci95) d.could_be_faster = std::max(d.could_be_faster.value_or(0.0), over->ci95->high);
    }
    return d;
}

}  // namespace covrun
