// What covrun shows a person: the result table at a given width, and the
// progress lines on standard error in each style.
#include "base/text_table.h"
#include "export/exporter.h"
#include "report/analysis.h"
#include "report/result_table.h"
#include "run/progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace covrun_test {
namespace {

using namespace covrun;

// Two families as the suite gives them, with the widest names and values of
// the real ones, one program failed.
ExperimentResult two_families(bool comparable = true) {
    ExperimentResult r;
    r.times_comparable = comparable;
    // Entry 0 of each family is the reference, whose value equals the ideal, so its error is
    // exactly zero. A zero in kernel_ns marks a program that failed; the value beside it is then
    // never read.
    const struct {
        const char *family;
        long double ideal;
        std::vector<long double> values;
        std::vector<int64_t> kernel_ns;
    } families[] = {
        {"curvelen", 5.79577632241285599542L, {5.79577632241285599542L, 5.7957768624L, 5.7957768542L, 5.7957768542L},
         {1'060'000'000, 723'800'000, 691'900'000, 700'000'000}},
        {"sinquad", 3819718.63420541043070L, {3819718.63420541043070L, 3819718.53797L, 3819718.63474L, 0},
         {1'682'000'000, 729'900'000, 670'200'000, 0}},
    };
    for (const auto &spec : families) {
        FamilyResult f;
        f.family = spec.family;
        f.have_ideal = true;
        f.ideal = {image_of(spec.ideal)};
        // The tolerance is relative to the ideal, at 1e-6 of it. The plot test replaces these
        // deltas with tighter ones.
        f.delta = image_of(spec.ideal * 1e-6L);
        for (std::size_t i = 0; i < spec.values.size(); ++i) {
            ProgramResult p;
            // Index 0 gives "ref" and the later ones count from 'a', so index 3 of sinquad is
            // sinquad_c, the name the plot test looks for among what was not drawn.
            p.spec = {spec.family, fmt::format("{}_{}", spec.family, i == 0 ? "ref" : std::string(1, char('a' + i - 1))),
                      "/bin/true", i == 0};
            p.runtime = i < 2 ? "compiled in" : "liblog.so";
            // A failed program gets a failure text and no runs at all, so the table and plot must
            // cope with an empty run list.
            if (spec.kernel_ns[i] == 0) {
                p.failure = "run 1: killed by signal 11 (Segmentation fault)";
            } else {
                for (int run = 1; run <= 5; ++run) {
                    RunRecord rec;
                    rec.round = run;
                    rec.sat = true;
                    rec.printed_verdict = true;
                    // Each round is 1 ms slower than the one before, which gives the medians a
                    // known spread. For curvelen_ref the rounds take 1061 to 1065 ms with a median
                    // of 1063 ms, the figures the table test expects.
                    rec.kernel_ns = spec.kernel_ns[i] + run * 1'000'000;
                    rec.wall_ns = rec.kernel_ns + 2'000'000;
                    rec.logged = {image_of(spec.values[i])};
                    p.runs.push_back(rec);
                }
            }
            f.programs.push_back(p);
        }
        r.families.push_back(f);
    }
    return r;
}

// A newline at the end adds no empty last line, and text without one still yields its last line.
// Empty text gives an empty vector, so callers that take front() need output with at least one
// line.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string table(const ExperimentResult &r, std::size_t width) {
    std::ostringstream out;
    const auto rows = analyse(r);
    write_result_table(r, rows, out, width);
    return out.str();
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(ResultTable, FitsTheWidthAndGivesUpTheLeastFirst) {
    for (bool comparable : {true, false}) {
        const ExperimentResult r = two_families(comparable);
        for (std::size_t width : {100u, 80u, 72u}) {
            SCOPED_TRACE(width);
            const std::string t = table(r, width);
            for (const auto &line : lines_of(t)) EXPECT_LE(display_width(line), width) << line;
            // What the compact table never gives up.
            const auto header = lines_of(t).front();
            for (const char *column : {"program", "value", "1e-3", "1e-12", "kernel", "speedup"})
                EXPECT_TRUE(has(header, column)) << header;
            EXPECT_TRUE(has(t, "FAILED")) << t;
            EXPECT_FALSE(has(t, "E44338F6E7FF76B90140  ")) << t;  // tokens only in the notes
            // The values keep the digits that tell the rows apart: 3819719 each, they would not.
            for (const char *value : {"3819718.634 ", "3819718.538 ", "3819718.635 "}) EXPECT_TRUE(has(t, value)) << t;
        }
    }
    // Narrower still, the value column goes whole, and the notes say so.
    const std::string narrowest = table(two_families(), 56);
    for (const auto &line : lines_of(narrowest)) EXPECT_LE(display_width(line), 56u) << line;
    EXPECT_FALSE(has(lines_of(narrowest).front(), "value")) << narrowest;
    EXPECT_FALSE(has(narrowest, "3819719")) << narrowest;
    EXPECT_TRUE(has(narrowest, "value: left out at this width (--wide shows it)")) << narrowest;
    // At 100 columns the medians and speedups keep their intervals; the
    // family heads its rows instead of taking a column.
    const std::string t = table(two_families(), 100);
    EXPECT_FALSE(has(lines_of(t).front(), "family")) << t;
    EXPECT_TRUE(has(t, "\nsinquad ---")) << t;
    EXPECT_TRUE(has(t, "3819718.635")) << t;                   // values told apart
    EXPECT_TRUE(has(t, "1.063 s (1.061\u20131.065)")) << t;    // bounds that differ print differently
    EXPECT_TRUE(has(t, "2.30\u00d7 (2.30\u20132.30)")) << t;
    // With room to spare, the family has its column.
    EXPECT_TRUE(has(lines_of(table(two_families(), 120)).front(), "family"));
    // Narrower, the intervals go before the error does.
    const std::string narrow = table(two_families(), 72);
    EXPECT_TRUE(has(lines_of(narrow).front(), "rel. err")) << narrow;
    EXPECT_FALSE(has(narrow, "(1.061")) << narrow;
}

TEST(ResultTable, WideHasEveryColumnAtAnyWidth) {
    ExperimentResult r = two_families();
    r.options.wide = true;
    const std::string t = table(r, 60);
    const auto header = lines_of(t).front();
    for (const char *column : {"family", "runtime", "token", "abs. error", "rel. error", "ulp (double)", "own", "wall"})
        EXPECT_TRUE(has(header, column)) << header;
    EXPECT_TRUE(has(t, "E44338F6E7FF76B90140")) << t;
    EXPECT_GT(display_width(header), 100u);
    // How each program is linked, in the words of --list-suite.
    EXPECT_TRUE(has(t, " compiled-in ") && has(t, " shared ")) << t;
    EXPECT_FALSE(has(t, "liblog.so")) << t;
}

TEST(ResultTable, IntervalsInTheMediansUnit) {
    EXPECT_EQ(duration_with_interval(723.8e6, std::pair{623.1e6, 802.7e6}), "724 ms (623\u2013803)");
    // The bounds follow the median's unit even where they would choose another alone: 0.72e9 ns is
    // written 0.72 in seconds, not as 720 ms.
    EXPECT_EQ(duration_with_interval(1.06e9, std::pair{0.72e9, 1.13e9}), "1.06 s (0.72\u20131.13)");
    EXPECT_EQ(duration_with_interval(88.46e3, std::nullopt), "88.5 \u00b5s");
    EXPECT_EQ(duration_with_interval(950, std::pair{940.0, 1010.0}), "950 ns (940\u20131010)");
    // Digits are added until the bounds can be told apart. With three decimals, 2.3498 and 2.3503
    // would both read 2.350, so all three numbers get four.
    EXPECT_EQ(duration_with_interval(2.3501e9, std::pair{2.3498e9, 2.3503e9}), "2.3501 s (2.3498\u20132.3503)");
    EXPECT_EQ(speedup_with_interval(1.9234, std::pair{1.881, 1.949}), "1.92\u00d7 (1.88\u20131.95)");
    // A large speedup keeps all its whole digits and loses only the decimals; it is not rounded to
    // three significant digits.
    EXPECT_EQ(speedup_with_interval(15498.41, std::nullopt), "15498\u00d7");
}

TEST(Plot, EveryKindOfPointAndWhatCouldNotBeDrawn) {
    ExperimentResult r = two_families();
    r.options.tolerance = 1e-8L;  // the curvelen variants (about 9e-8 off) fail it
    // Under the 1e-6 deltas of two_families every variant that ran would pass. At 1e-8 only
    // sinquad_b does, being about 1.4e-10 off, while sinquad_a misses by about 2.5e-8, so the plot
    // has both passing and failing points.
    for (auto &f : r.families) f.delta = image_of(value_of(f.ideal[0]) * 1e-8L);
    const auto rows = analyse(r);
    std::ostringstream out;
    // The exporter is picked by its position, so this index must follow any change in the order of
    // the list.
    exporters()[3].write(r, rows, out);
    const std::string svg = out.str();
    // The zeroed buffer and the length one short of its size keep the name terminated even if
    // gethostname cuts it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_TRUE(has(svg, fmt::format("5 measured runs of each program after 1 warm-up, on {}", host))) << svg;
    EXPECT_TRUE(has(svg, ">exact</text>")) << svg;
    // Both references have zero error and a speedup of 1 against themselves, so their points fall
    // on the same spot.
    EXPECT_TRUE(has(svg, ">curvelen_ref, sinquad_ref</text>")) << svg;  // one label for the coinciding references
    EXPECT_TRUE(has(svg, "fill=\"white\" stroke=\"#0072B2\"")) << svg;  // curvelen variants: hollow
    EXPECT_TRUE(has(svg, "fill=\"#D55E00\" stroke=\"#D55E00\"")) << svg;  // sinquad_b passes: filled
    EXPECT_TRUE(has(svg, ">tolerance 10\u207b\u2078</text>")) << svg;
    EXPECT_TRUE(has(svg, "Not drawn: sinquad_c (run 1: killed by signal 11 (Segmentation fault))")) << svg;
    EXPECT_TRUE(has(svg, "Pareto front")) << svg;
}

// A pseudo-terminal of 60 columns stands in for the user's terminal.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        winsize ws{};
        ws.ws_col = 60;
        ws.ws_row = 24;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

// Sets a variable, or unsets it when value is null, and puts the former state back when the scope
// ends. An empty saved means the variable was not set, which differs from one set to an empty
// string.
struct Env {
    std::string name;
    std::optional<std::string> saved;
    Env(std::string n, const char *value) : name(std::move(n)) {
        // The old value is copied before the change, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char *old = std::getenv(name.c_str())) saved = old;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~Env() {
        if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

TEST(Progress, RedrawsOnlyOnATerminalThatTakesEscapeCodes) {
    Pty pty;
    Env columns("COLUMNS", nullptr);
    const struct {
        const char *term, *no_color;
        bool redraw;
    } cases[] = {
        {"xterm-256color", nullptr, true},
        {"xterm-256color", "1", true},  // NO_COLOR is about colour, and covrun writes none
        {"dumb", nullptr, false},
        {nullptr, nullptr, false},
        {"dumb", "1", false},
    };
    for (const auto &c : cases) {
        Env term("TERM", c.term), no_color("NO_COLOR", c.no_color);
        const ProgressStyle s = progress_style(pty.slave);
        EXPECT_EQ(s.redraw, c.redraw) << (c.term ? c.term : "(unset)") << " " << (c.no_color ? c.no_color : "-");
        EXPECT_EQ(s.width, 60u);
    }
    {
        Env wide("COLUMNS", "132");
        EXPECT_EQ(progress_style(pty.slave).width, 132u);
        EXPECT_EQ(output_width(pty.slave), 132u);
    }
    // A pipe is no terminal: plain lines, no limit, and tables of 100 columns
    // unless COLUMNS says otherwise.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(progress_style(fds[1]).redraw);
    EXPECT_EQ(progress_style(fds[1]).width, 0u);
    EXPECT_EQ(output_width(fds[1]), 100u);
    {
        // COLUMNS holds off a terminal too: `COLUMNS=80 covrun | less`.
        Env narrow("COLUMNS", "80");
        EXPECT_EQ(output_width(fds[1]), 80u);
        EXPECT_EQ(progress_style(fds[1]).width, 0u);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

std::string progress_output(ProgressStyle style, std::size_t steps) {
    std::FILE *f = std::tmpfile();
    {
        // The inner scope ends the Progress object before the file is read back, so whatever it
        // writes up to its destruction is in the text.
        Progress p(steps, true, "running", style, f);
        for (std::size_t i = 1; i <= steps; ++i)
            p.step(fmt::format("a_rather_long_program_name_{} run {}/{}", i, i, steps), i == 2 ? Progress::kFailed
                                                                                                : 812'300'000);
        p.finish();
    }
    // Besides going back to the start, this is the repositioning C requires between writing to a
    // stream and reading from it.
    std::rewind(f);
    std::string text;
    // The character is held in an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    std::fclose(f);
    return text;
}

TEST(Progress, PlainLinesOrOneLineCutToTheWidth) {
    const std::string plain = progress_output({false, 0}, 3);
    EXPECT_EQ(plain.find_first_of("\r\033"), std::string::npos) << plain;
    const auto lines = lines_of(plain);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("covrun: running 1/3  a_rather_long_program_name_1 run 1/3: 812.3 ms  about ", 0), 0u)
        << lines[0];
    EXPECT_TRUE(has(lines[1], ": FAILED  about ")) << lines[1];
    EXPECT_EQ(lines[2], "covrun: running 3/3  a_rather_long_program_name_3 run 3/3: 812.3 ms");  // nothing left

    // Cut to the width at the end of a word: "812.3" keeps its "ms".
    const auto cut = lines_of(progress_output({false, 40}, 3));
    ASSERT_EQ(cut.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LE(display_width(cut[i]), 40u) << cut[i];
        EXPECT_EQ(lines[i].substr(0, cut[i].size()), cut[i]);
        EXPECT_EQ(lines[i][cut[i].size()], ' ') << cut[i];
    }

    // A label of hundreds of quantities is cut even with no width to cut to.
    std::FILE *f = std::tmpfile();
    {
        Progress p(1, true, "compiling", {false, 0}, f);
        std::string many;
        for (int i = 0; i < 500; ++i) many += fmt::format("q{}=f ", i);
        p.step(many, 812'300'000);
    }
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    std::fclose(f);
    EXPECT_LT(text.size(), 300u) << text;
    EXPECT_TRUE(has(text, "q1=f q2=f")) << text;
    EXPECT_TRUE(has(text, " ...: 812.3 ms")) << text;

    const std::string live = progress_output({true, 50}, 3);
    EXPECT_EQ(live.find('\n'), std::string::npos);
    std::size_t draws = 0;
    for (std::size_t at = live.find("\r\033[K"); at != std::string::npos; at = live.find("\r\033[K", at + 1)) {
        const std::size_t next = live.find("\r\033[K", at + 1);
        const std::string drawn = live.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4);
        EXPECT_LE(display_width(drawn), 49u) << drawn;
        ++draws;
    }
    EXPECT_EQ(draws, 4u);  // three steps, then the line is cleared
    EXPECT_TRUE(has(live, "running [######..............] 1/3  about ")) << live;
}

// A scripted clock: while nothing new is asked, a slow evaluation does not
// raise the estimate; it falls with the time that passes, and only more
// work asked for may raise it.
TEST(Progress, TheEstimateNeverGrowsWhileNothingNewIsAsked) {
    JobTally job;
    job.phase = "hierarchical delta debugging";
    job.known = 20;
    auto left = [&](std::size_t done, double at) {
        job.done = done;
        const std::string line = job_line(job, at);
        const auto from = line.find("about ");
        return from == std::string::npos ? std::string("none") : line.substr(from, line.find(" left", from) - from);
    };
    EXPECT_EQ(left(10, 10), "about 10 s");    // 1 s an evaluation, 10 to go
    EXPECT_EQ(left(11, 40), "about 1 s");     // one took 30 s: 3.6 s each would be 33 s, but 10 - 30 s is less
    EXPECT_EQ(left(12, 41), "about 1 s");
    job.known = 40;                           // more asked for: the pace counts again
    EXPECT_EQ(left(12, 42), "about 1 min 38 s");
    EXPECT_EQ(left(20, 50), "about 50 s");
    EXPECT_EQ(left(20, 500), "about 1 s");    // a long wait for the next: the estimate is spent, not raised
}

// Within a search of many batches, each batch's line starts with the whole
// search and tells no time of its own.
TEST(Progress, TheWholeJobLeadsEveryBatch) {
    using namespace std::chrono_literals;
    JobTally dd;
    dd.phase = "delta debugging";
    dd.known = 32;
    dd.done = 8;
    dd.bound = 1000;
    EXPECT_EQ(job_line(dd, 0), "delta debugging: 8 of 32 evaluations asked for so far, 0 s in, at most 968 more by "
                               "its bound, about 1 s left for those asked (an estimate)");
    JobTally all;
    all.phase = "exhaustive search";
    all.total = 2187;
    all.bound = 2188;
    all.known = 120;
    all.done = 22;
    EXPECT_EQ(job_line(all, 22), "exhaustive search: 22 of 2187 evaluations, 22 s in, about 36 min 05 s left (an "
                                 "estimate)");
    all.done = 0;
    EXPECT_EQ(job_line(all, 5), "exhaustive search: 0 of 2187 evaluations, 5 s in");
    {
        JobScope scope(dd);
        const auto lines = lines_of(progress_output({false, 0}, 2));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("covrun: delta debugging: 8 of 32 evaluations asked for so far", 0), 0u) << lines[0];
        EXPECT_TRUE(has(lines[0], "; running 1/2  a_rather_long_program_name_1 run 1/2: 812.3 ms")) << lines[0];
        EXPECT_FALSE(has(lines[0], "ms  about")) << lines[0];  // the batch's own time left is gone
    }
    EXPECT_EQ(current_job(), nullptr);
}

TEST(Progress, TimeLeftFromTheAverageStep) {
    EXPECT_EQ(time_left(10.0, 0, 8), std::nullopt);
    EXPECT_EQ(time_left(10.0, 8, 8), std::nullopt);
    EXPECT_DOUBLE_EQ(*time_left(10.0, 2, 8), 30.0);
    EXPECT_EQ(format_time_left(0.2), "about 1 s left");
    EXPECT_EQ(format_time_left(59.2), "about 1 min 00 s left");
    EXPECT_EQ(format_time_left(125), "about 2 min 05 s left");
    EXPECT_EQ(format_time_left(4210), "about 1 h 10 min left");
    // Cut at a word, a number kept with its unit.
    EXPECT_EQ(cut_to_width("took 12 \u00b5s left", 9), "took");
    EXPECT_EQ(cut_to_width("12 \u00b5s left", 7), "12 \u00b5s");
    EXPECT_EQ(cut_to_width("a run 2/5: 1.19 s  about 3 s left", 15), "a run 2/5:");
    EXPECT_EQ(cut_to_width("a run 2/5: 1.19 s  about 3 s left", 24), "a run 2/5: 1.19 s  about");
    EXPECT_EQ(cut_to_width("a_rather_long_name", 6), "a_rath");  // one word: cut where the width ends
    EXPECT_EQ(cut_to_width("short", 40), "short");
}

}  // namespace
}  // namespace covrun_test
