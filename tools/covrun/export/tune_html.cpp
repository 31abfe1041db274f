// The report page of a search: one self-contained HTML file (no script, no
// link, no font from elsewhere) with the table, the plot, each quantity's
// error when it alone was lowered, the chosen assignment against the
// reference, the choice's figures, and the source with each quantity's
// declarations marked by the precision chosen for it.
#include "export/tune_exports.h"

#include "base/files.h"
#include "report/result_table.h"
#include "tune/tune_report.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace covrun {

namespace {

namespace fs = std::filesystem;

// Sources above this size are left out of the page, which stays readable.
constexpr std::uintmax_t kLargestSource = 2 << 20;

// Makes text fit for element content and for double-quoted attribute values. Single quotes pass
// through unchanged, so attributes built with it must use double quotes. Working on one input
// character at a time keeps the ampersands of the replacements from being escaped again.
std::string escaped(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The classes q-f, q-d and q-e are matched by names built elsewhere from letter_of, so a precision
// with another letter would need its own rule here to be coloured.
const char *kStyle = R"(
body { font: 15px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 72em; padding: 0 1em; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; } h2 { font-size: 1.15em; margin-top: 2em; border-bottom: 1px solid #ddd; }
pre { background: #f7f7f7; padding: 0.8em; overflow-x: auto; font-size: 13px; }
table { border-collapse: collapse; font-size: 14px; } td, th { padding: 0.2em 0.8em; text-align: left; border-bottom: 1px solid #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.figure { font-size: 1.3em; } .muted { color: #666; } .fail { color: #a00; }
.q-f { background: #d9f0d3; } .q-d { background: #e0e8f7; } .q-e { background: #f7e3d9; }
.q-f, .q-d, .q-e { border-radius: 3px; padding: 0 2px; }
svg { max-width: 100%; height: auto; }
)";

// The interval is added only when there is one: an estimate of 1.5 with bounds 1.4 and 1.6 gives
// 1.500× (95 % interval 1.400 to 1.600).
std::string speedup_text(const TimedRow &r) {
    if (!r.speedup) return "no speedup";
    std::string s = fmt::format("{:.3f}×", *r.speedup);
    if (r.speedup_ci95) s += fmt::format(" (95 % interval {:.3f} to {:.3f})", r.speedup_ci95->low, r.speedup_ci95->high);
    return s;
}

// The print-unit case is tested first and so wins over a relative error that is also present. A
// dash stands for a judgement without a relative error.
std::string relative_text(const Judgement &j) {
    if (j.below_print_unit) return kBelowPrintUnit;
    if (!j.error.relative) return "—";
    return fmt::format("{:.3g}", double(*j.error.relative));
}

// One precision per quantity, in the order of result.quantities, so it can be compared index by
// index with the assignments of rows and evaluations.
Assignment reference_of(const TuneResult &result) {
    Assignment a;
    for (const Quantity &q : result.quantities) a.push_back(q.default_precision);
    return a;
}

// Writes one of three texts: a failure line when nothing was chosen, a sentence that the reference
// is kept, or the difference from the reference with its speedup. The last two are followed by the
// error and the full assignment.
void choice(const TuneResult &result, std::ostream &out) {
    out << "<h2>The choice</h2>\n";
    const auto &rows = result.timing.rows;
    if (!result.timing.chosen) {
        out << "<p class=\"fail\">No timed assignment passed: nothing was chosen.</p>\n";
        return;
    }
    const TimedRow &c = rows[*result.timing.chosen];
    const std::string chosen = compact(result.quantities, c.assignment);
    if (c.reference) {
        out << "<p class=\"figure\">The reference is kept: nothing was shown faster.</p>\n";
    } else {
        // The attribute carries the bare number with six decimals for programs that read the page,
        // the span's text the rounded one with its interval. Without a speedup the attribute is
        // 0.000000 and the text says so in words.
        out << fmt::format("<p class=\"figure\">Chosen: <code>{}</code>, <span id=\"chosen-speedup\" "
                           "data-speedup=\"{:.6f}\">{}</span> against the reference.</p>\n",
                           escaped(difference(result.quantities, c.assignment)), c.speedup.value_or(0),
                           escaped(speedup_text(c)));
    }
    out << fmt::format("<p>Its largest relative error: {} ({} {}). In full: <code>{}</code>.</p>\n",
                       escaped(relative_text(c)), result.absolute ? "absolute tolerance" : "relative tolerance",
                       escaped(threshold_label(result.threshold)), escaped(chosen));
}

void against_reference(const TuneResult &result, std::ostream &out) {
    if (!result.timing.chosen) return;
    const Assignment &a = result.timing.rows[*result.timing.chosen].assignment;
    const Assignment ref = reference_of(result);
    out << "<h2>The chosen assignment against the reference</h2>\n";
    std::size_t changed = 0;
    // The rows are collected apart because the sentence with their count comes before the table.
    // With no change, as when the reference itself was chosen, only the sentence is written.
    std::ostringstream rows;
    for (std::size_t i = 0; i < result.quantities.size() && i < a.size(); ++i) {
        if (a[i] == ref[i]) continue;
        ++changed;
        rows << fmt::format("<tr><td><code>{}</code></td><td>{}</td><td class=\"q-{}\">{}</td></tr>\n",
                            escaped(result.quantities[i].name), name_of(ref[i]), letter_of(a[i]), name_of(a[i]));
    }
    out << fmt::format("<p>{} of {} quantities changed.</p>\n", changed, result.quantities.size());
    if (changed > 0)
        out << "<table><tr><th>quantity</th><th>reference</th><th>chosen</th></tr>\n" << rows.str() << "</table>\n";
}

// From the evaluations already made: those that lowered one quantity alone.
void lowered_alone(const TuneResult &result, std::ostream &out) {
    const Assignment ref = reference_of(result);
    std::ostringstream rows;
    std::size_t count = 0;
    for (const Evaluation &e : result.evaluations) {
        // An assignment of another length cannot be compared position by position, and the loop
        // below would read past its end if it were shorter.
        if (e.assignment.size() != ref.size()) continue;
        std::size_t differs = 0, which = 0;
        // The variable which ends as the last differing index, so it means something only when
        // differs is 1. With three quantities and a change in the second alone, differs is 1 and
        // which is 1; with changes in the first and third, differs is 2 and the evaluation is
        // skipped.
        for (std::size_t i = 0; i < ref.size(); ++i)
            if (e.assignment[i] != ref[i]) ++differs, which = i;
        if (differs != 1) continue;
        ++count;
        // A failure comes before the pass flag: the error cell becomes a dash and the verdict
        // gives the failure's text. Only evaluations without a failure are described as passing or
        // too far off.
        rows << fmt::format("<tr><td><code>{}</code></td><td>{}</td><td class=\"num\">{}</td><td{}>{}</td></tr>\n",
                            escaped(result.quantities[which].name), name_of(e.assignment[which]),
                            e.failure ? "—" : escaped(relative_text(e)), e.pass ? "" : " class=\"fail\"",
                            e.failure ? "fails: " + escaped(*e.failure) : e.pass ? "passes" : "too far off");
    }
    out << "<h2>Each quantity lowered alone</h2>\n";
    if (count == 0) {
        out << "<p class=\"muted\">The search evaluated no assignment that lowers a single quantity.</p>\n";
        return;
    }
    out << fmt::format("<p>{} of the {} evaluations lowered one quantity alone; their errors:</p>\n", count,
                       result.evaluations.size());
    out << "<table><tr><th>quantity</th><th>lowered to</th><th>relative error</th><th>verdict</th></tr>\n"
        << rows.str() << "</table>\n";
}

// The source with each COVTUNE_T(name, type) and COVTUNE_K(name, kind)
// marked with the precision the choice gives its quantity.
void source(const TuneResult &result, std::ostream &out) {
    std::error_code ec;
    // The marks are in the annotated copy, not in the user's plain file.
    const std::string &shown = result.annotated.empty() ? result.source : result.annotated;
    // The overload with an error code makes a path that cannot be examined count as no regular
    // file instead of throwing, so the page is written without this section.
    if (shown.empty() || !fs::is_regular_file(shown, ec)) return;
    out << "<h2>The source</h2>\n";
    // The limit is 2 << 20, or 2097152 bytes; shifting it right by 20 gives back the 2 that the
    // message prints as MiB. A file of exactly that size is still shown.
    if (fs::file_size(shown, ec) > kLargestSource) {
        out << fmt::format("<p class=\"muted\">{} is larger than {} MiB and is left out.</p>\n",
                           escaped(shown), kLargestSource >> 20);
        return;
    }
    const auto text = read_file(shown);
    if (!text) return;
    // Stays empty when nothing was chosen; the source is then still shown, with its macro uses
    // left unmarked.
    std::map<std::string, Precision> chosen;
    if (result.timing.chosen) {
        const Assignment &a = result.timing.rows[*result.timing.chosen].assignment;
        for (std::size_t i = 0; i < result.quantities.size() && i < a.size(); ++i)
            chosen[result.quantities[i].name] = a[i];
    }
    // Group 1 is the quantity's name: in COVTUNE_T(x, double) it is x. The match ends at the first
    // closing parenthesis after the comma, so a type that itself contains parentheses is marked
    // only up to there.
    static const std::regex use(R"(COVTUNE_[TK]\(\s*([A-Za-z_][A-Za-z_0-9]*)\s*,[^)]*\))");
    out << fmt::format("<p class=\"muted\">{}: each quantity marked with its chosen precision "
                       "(<span class=\"q-f\">float</span>, <span class=\"q-d\">double</span>, "
                       "<span class=\"q-e\">extended</span>).</p>\n<pre>",
                       escaped(shown));
    // The offset of the first character not yet written. Each round writes the plain text from
    // there to the match, then the match, and moves the offset behind it, so the source comes out
    // complete and in order.
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(text->begin(), text->end(), use); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        out << escaped(text->substr(at, std::size_t(m.position(0)) - at));
        const auto p = chosen.find(m[1].str());
        // A name that is not among the chosen quantities is copied without a mark.
        if (p == chosen.end()) out << escaped(m[0].str());
        else
            out << fmt::format("<span class=\"q-{}\" title=\"{}: {}\">{}</span>", letter_of(p->second),
                               escaped(m[1].str()), name_of(p->second), escaped(m[0].str()));
        at = std::size_t(m.position(0) + m.length(0));
    }
    // The rest after the last match, or the whole source when there was none.
    out << escaped(text->substr(at)) << "</pre>\n";
}

}  // namespace

// Writes the page from top to bottom into one stream. The sections that may have nothing to show
// decide that themselves, so the calls here need no conditions.
void write_tune_html(const TuneResult &result, std::ostream &out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << fmt::format("<title>covrun tune: {}</title>\n", escaped(result.name)) << "<style>" << kStyle
        << "</style>\n</head>\n<body>\n";
    out << fmt::format("<h1>covrun tune: {}</h1>\n", escaped(result.name));
    const TuneCounts &n = result.counts;
    out << fmt::format("<p class=\"muted\">{} quantities, {} strategy, {} {}; {} evaluations ({} compiled, {} from "
                       "the cache), {} timed assignments, {:.1f} s in all.</p>\n",
                       result.quantities.size(), escaped(result.strategy), result.absolute ? "absolute" : "relative",
                       escaped(threshold_label(result.threshold)), n.evaluations, n.compilations, n.cache_hits,
                       result.timing.rows.size(), double(result.times.total_wall_ns) / 1e9);
    choice(result, out);
    out << "<h2>The timed assignments</h2>\n<pre>";
    // The table is plain text, so it goes through a buffer to be escaped before it enters the pre
    // element.
    std::ostringstream table;
    write_tune_table(result, table, 140);
    out << escaped(table.str()) << "</pre>\n";
    std::ostringstream plot;
    write_tune_plot(result, plot);
    // The plot is markup and goes in unescaped. Anything before its svg tag, such as an XML
    // declaration, belongs to a standalone file and not inside an HTML body, so it is cut off;
    // text without that tag is kept as it is.
    std::string svg = plot.str();
    if (const auto start = svg.find("<svg"); start != std::string::npos) svg.erase(0, start);
    out << "<h2>Error against speedup</h2>\n" << svg << "\n";
    against_reference(result, out);
    lowered_alone(result, out);
    source(result, out);
    out << "</body>\n</html>\n";
}

}  // namespace covrun
