// The journal's lines as covrun tune writes them today: a journal of this
// form, or of the version before it, is resumed, and what it holds is
// written back as today's lines byte for byte, so that journals on disk stay
// readable whatever covrun keeps in memory.
#include "test_files.h"
#include "tune/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace covrun {
namespace {

using covtest::TempDir;

// The one identity the tests build on. The order and precisions of its quantities are tied to the
// literal lines below: with a and b double and c extended, version 1's "a=d b=d c=e" is the same
// assignment as today's "defaults". Changing a quantity here means rewriting both tables.
SearchIdentity quick_identity() {
    SearchIdentity id;
    id.name = "quick";
    id.source = "quick.c";
    id.source_digest = "fcce350c3d65b708";
    id.build_digest = "830ec68a9693415f";
    id.threshold = 1e-6L;
    id.quantities = {{"a", Precision::double_}, {"b", Precision::double_}, {"c", Precision::extended}};
    return id;
}

// A line of each phase; the timed program has a run without counters and
// one with counters but no verdict or value of its own. An assignment is
// its difference from the reference, as the table writes it.
const char *const kLines[] = {
    R"({"phase":"ideal","tokens":["A3524F4DD08B72B8FF3F"]})",
    R"({"abs_error":8.156611677745396e-09,"compile_failed":false,"difference":"a=f b=f c=d","failure":null,"input":null,"job_id":"17_3","kernel_ns":781,"node":"node2","own_verdict":true,"pass":true,"phase":"screen","rel_error":5.660399848466927e-09,"token":"235D74D1E18B72B8FF3F","tokens":["235D74D1E18B72B8FF3F"],"ulp_error":36734113.3125,"value":"+1.44099567915228280281e+00","wall_ns":8049344})",
    R"({"abs_error":null,"compile_failed":true,"difference":"all f","failure":"does not compile:\n    quick.c:3: error","input":null,"job_id":null,"kernel_ns":0,"node":null,"own_verdict":null,"pass":false,"phase":"screen","rel_error":null,"token":null,"tokens":[],"ulp_error":null,"value":null,"wall_ns":0})",
    R"({"difference":"defaults","failure":null,"ideal":["A3524F4DD08B72B8FF3F"],"phase":"time","runs":[{"cpu_ns":2344000,"cycles":null,"instructions":null,"job_id":"18_0","kernel_ns":1113,"node":"node1","printed":true,"round":1,"sat":true,"tokens":["A3524F4DD08B72B8FF3F"],"wall_ns":2922182},{"cpu_ns":null,"cycles":1200,"instructions":3400,"job_id":null,"kernel_ns":821,"node":null,"printed":null,"round":2,"sat":false,"tokens":[null],"wall_ns":6525811}],"set":"472cbb6c920f223a","set_failure":null})",
    R"({"phase":"timed","programs":1,"set":"472cbb6c920f223a"})",
};

// The same lines as a journal of version 1 wrote them, each assignment whole.
const char *const kVersion1Lines[] = {
    kLines[0],
    R"({"abs_error":8.156611677745396e-09,"assignment":{"a":"float","b":"float","c":"double"},"compact":"a=f b=f c=d","compile_failed":false,"failure":null,"input":null,"job_id":"17_3","kernel_ns":781,"node":"node2","own_verdict":true,"pass":true,"phase":"screen","rel_error":5.660399848466927e-09,"token":"235D74D1E18B72B8FF3F","tokens":["235D74D1E18B72B8FF3F"],"ulp_error":36734113.3125,"value":"+1.44099567915228280281e+00","wall_ns":8049344})",
    R"({"abs_error":null,"assignment":{"a":"float","b":"float","c":"float"},"compact":"a=f b=f c=f","compile_failed":true,"failure":"does not compile:\n    quick.c:3: error","input":null,"job_id":null,"kernel_ns":0,"node":null,"own_verdict":null,"pass":false,"phase":"screen","rel_error":null,"token":null,"tokens":[],"ulp_error":null,"value":null,"wall_ns":0})",
    R"({"assignment":{"a":"double","b":"double","c":"extended"},"compact":"a=d b=d c=e","failure":null,"ideal":["A3524F4DD08B72B8FF3F"],"phase":"time","runs":[{"cpu_ns":2344000,"cycles":null,"instructions":null,"job_id":"18_0","kernel_ns":1113,"node":"node1","printed":true,"round":1,"sat":true,"tokens":["A3524F4DD08B72B8FF3F"],"wall_ns":2922182},{"cpu_ns":null,"cycles":1200,"instructions":3400,"job_id":null,"kernel_ns":821,"node":null,"printed":null,"round":2,"sat":false,"tokens":[null],"wall_ns":6525811}],"set":"472cbb6c920f223a","set_failure":null})",
    kLines[4],
};

// Builds two journals from one generated header, one with today's lines and one with version 1's.
// Each is resumed into a JournalContents, checked field by field, and recorded again into a third
// file. Both rounds compare that file with the same expected text, so an old journal has to come
// out in today's form.
TEST(TuneJournal, ResumesFromTodaysLinesAndFromVersionOneAndWritesTodaysBack) {
    TempDir dir;
    const SearchIdentity id = quick_identity();
    std::string header;
    {
        // The header is taken from a real journal rather than spelled out here, so it follows
        // whatever start writes for this identity. It is read while the journal is still open, so
        // start must have put it on disk by the time it returns. The block ends the journal before
        // its file is overwritten below.
        auto started = Journal::start(dir / "today.jsonl", id, true);
        ASSERT_TRUE(started) << started.error().message();
        header = covtest::read_file(dir / "today.jsonl");
    }
    std::string today = header, old = header;
    // The pattern is 11 characters long, as is its replacement, so only the digit changes. The
    // check for npos has to come first, since replace would throw on that position.
    const std::size_t version = old.find("\"version\":2");
    ASSERT_NE(version, std::string::npos) << header;
    old.replace(version, 11, "\"version\":1");
    // The header is used as it was read, with nothing put between it and the first line, so it
    // must already end in a newline.
    for (const char *line : kLines) today += std::string(line) + "\n";
    for (const char *line : kVersion1Lines) old += std::string(line) + "\n";
    covtest::write_file(dir / "today.jsonl", today);
    covtest::write_file(dir / "old.jsonl", old);

    // Both rounds write new.jsonl; the second replaces the first's because start is given true
    // there.
    for (const char *name : {"today.jsonl", "old.jsonl"}) {
        SCOPED_TRACE(name);
        JournalContents c;
        auto resumed = Journal::resume(dir / name, id, c);
        ASSERT_TRUE(resumed) << resumed.error().message();
        // An ASSERT rather than an EXPECT, because the next line dereferences it; the size checks
        // below guard their indexing in the same way.
        ASSERT_TRUE(c.ideal);
        EXPECT_EQ(*c.ideal, std::vector<Image>{*parse_token("A3524F4DD08B72B8FF3F")});
        // The two "screen" lines become evaluations in file order: the one that passed, then the
        // one that did not compile.
        ASSERT_EQ(c.evaluations.size(), 2u);
        const Evaluation &passed = c.evaluations[0];
        // Today's line says "a=f b=f c=d" and version 1's has an object of names and words. Both
        // must give the same precisions, in the order of the identity's quantities.
        EXPECT_EQ(passed.assignment, (Assignment{Precision::float_, Precision::float_, Precision::double_}));
        EXPECT_EQ(passed.logged, Entries{parse_token("235D74D1E18B72B8FF3F").value()});
        // The line holds this value twice, as "token" and as the first of "tokens".
        EXPECT_EQ(passed.shown, passed.logged.front());
        EXPECT_EQ(passed.own_verdict, true);
        EXPECT_EQ(passed.wall_ns, 8049344);
        EXPECT_EQ(passed.node, "node2");
        EXPECT_EQ(passed.job_id, "17_3");
        // No key in the line carries the origin; it is set by the reading, and marks a result that
        // came from a journal.
        EXPECT_EQ(passed.origin, Evaluation::Origin::journal);
        // Written "all f" today and "a=f b=f c=f" in version 1, giving three floats either way.
        EXPECT_EQ(c.evaluations[1].assignment, Assignment(3, Precision::float_));
        EXPECT_TRUE(c.evaluations[1].compile_failed);
        // A null token is read as no value at all, and the empty "tokens" list beside it is valid.
        EXPECT_FALSE(c.evaluations[1].shown);
        // The "time" line and the "timed" line carry the same set and together make one timing,
        // with the single program that "programs":1 announces.
        ASSERT_EQ(c.timings.size(), 1u);
        ASSERT_EQ(c.timings[0].programs.size(), 1u);
        EXPECT_EQ(c.timings[0].programs[0].assignment, defaults_of(id.quantities));
        const std::vector<RunRecord> &runs = c.timings[0].programs[0].runs;
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].printed_verdict, true);
        EXPECT_EQ(runs[0].cpu_ns, 2344000);
        // A null counter must stay absent and not turn into 0, or it would be written back as a
        // number and the bytes would differ.
        EXPECT_FALSE(runs[0].cycles);
        EXPECT_EQ(runs[0].node, "node1");
        EXPECT_EQ(runs[0].job_id, "18_0");
        EXPECT_FALSE(runs[1].node);
        EXPECT_EQ(runs[1].round, 2);
        // Absent is not the same as false: this run has "sat":false but "printed":null, and the
        // two must not be mixed up.
        EXPECT_FALSE(runs[1].printed_verdict);
        EXPECT_EQ(runs[1].instructions, 3400);
        // "tokens":[null] is one entry without a value, which differs from the empty list of the
        // evaluation that did not compile.
        EXPECT_EQ(runs[1].logged, Entries{std::nullopt});

        // Written again from what was read: today's bytes.
        {
            // A fresh journal of the same identity must repeat the header byte for byte, so the
            // header can hold nothing that varies from one start to the next, such as a time. The
            // block ends the journal before the file is compared.
            auto again = Journal::start(dir / "new.jsonl", id, true);
            ASSERT_TRUE(again) << again.error().message();
            ASSERT_TRUE(again->record_ideal(*c.ideal));
            // The quantities are passed along because an evaluation holds only precisions by
            // position; the names and the reference for "difference" come from them.
            for (const Evaluation &e : c.evaluations) ASSERT_TRUE(again->record(e, id.quantities));
            // This one call has to produce the last two expected lines, the program's "time" line
            // and the "timed" line that closes the set.
            ASSERT_TRUE(again->record_timing(c.timings[0], id.quantities));
        }
        // Key order and the spelling of numbers count too, for example 5.660399848466927e-09,
        // which must survive being read and printed again.
        EXPECT_EQ(covtest::read_file(dir / "new.jsonl"), today);
    }
}

// An assignment read back from each form the table writes, and the words
// that are none.
TEST(TuneJournal, DifferencesReadBack) {
    // One quantity is itself named "all", so that "all=f", which sets that quantity alone, is told
    // apart from "all f", which sets all three. The reference precisions all differ, so a quantity
    // wrongly left at its default shows up.
    const std::vector<Quantity> q{{"all", Precision::double_}, {"x", Precision::extended}, {"y", Precision::float_}};
    using P = Precision;
    // Quantities not named keep their reference: "all=f" gives float, extended, float. After "all
    // d except y=f" the rest are double, so x loses its extended. The last form names x before
    // "all", against the declared order, and is still read.
    const std::pair<const char *, Assignment> forms[] = {
        {"defaults", {P::double_, P::extended, P::float_}},
        {"all=f", {P::float_, P::extended, P::float_}},
        {"all f", {P::float_, P::float_, P::float_}},
        {"all d except y=f", {P::double_, P::double_, P::float_}},
        {"x=d all=f", {P::float_, P::double_, P::float_}},
    };
    for (const auto &[text, a] : forms) {
        SCOPED_TRACE(text);
        const auto read = parse_difference(q, text);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, a);
        // The round trip compares assignments and not text, since one assignment can have several
        // spellings: "all d except y=f" and "all=d x=d y=f" mean the same.
        EXPECT_EQ(parse_difference(q, difference(q, a)).value(), a);
    }
    // In turn: no precision after "all", an unknown letter, a wrong word in place of "except", an
    // unknown quantity, an unknown letter for a known one, a quantity set twice, and a name
    // without a precision.
    for (const char *bad : {"all", "all q", "all f but x=d", "z=f", "x=q", "x=f x=d", "x"})
        EXPECT_FALSE(parse_difference(q, bad)) << bad;
}

// Unasked, a new search replaces only a journal of itself, whatever source
// or build it was of; what another search wrote, or a file that is no
// journal, is left as it was.
TEST(TuneJournal, StartReplacesUnaskedOnlyAJournalOfTheSameSearch) {
    TempDir dir;
    const SearchIdentity id = quick_identity();
    // Returns the text start writes for an identity. It uses a file of its own, so calling it
    // inside the loop below leaves j.jsonl alone. The check is an EXPECT because gtest's ASSERT
    // macros need a function that returns void.
    auto header_of = [&](const SearchIdentity &other) -> std::string {
        { EXPECT_TRUE(Journal::start(dir / "h.jsonl", other, true)); }
        return covtest::read_file(dir / "h.jsonl");
    };
    // Each copy varies one thing: older has other digests but the same name and source, elsewhere
    // has only another source path.
    SearchIdentity older = id, elsewhere = id;
    older.source_digest = "0000000000000000";
    older.build_digest = "1111111111111111";
    elsewhere.source = "other/quick.c";
    // A result after the header makes replacing visible, since a file that was merely kept would
    // still hold this line.
    const std::string ideal = std::string(kLines[0]) + "\n";
    const struct {
        std::string text;
        bool replace_any;
        const char *refused;  // nullptr: replaced
    } cases[] = {
        {"", false, nullptr},
        {header_of(older) + ideal, false, nullptr},
        {header_of(elsewhere) + ideal, false, "it is the journal of another source: other/quick.c, not quick.c"},
        {"results of mine\n", false, "it is not a journal of covrun tune"},
        {header_of(elsewhere) + ideal, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        covtest::write_file(dir / "j.jsonl", c.text);
        auto started = Journal::start(dir / "j.jsonl", id, c.replace_any);
        if (c.refused) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message(),
                      fmt::format("refusing to replace '{}': {}; give --journal to keep this search's journal "
                                  "elsewhere, or remove that file",
                                  dir / "j.jsonl", c.refused));
            // A refusal must come before anything is written, so the file still has its old bytes.
            EXPECT_EQ(covtest::read_file(dir / "j.jsonl"), c.text);
        } else {
            ASSERT_TRUE(started) << started.error().message();
            // Equal to the bare header, so the earlier result line is gone and nothing was
            // appended to the old text.
            EXPECT_EQ(covtest::read_file(dir / "j.jsonl"), header_of(id));
        }
    }
}

// The compilers' versions apart from the rest of the build: a version that
// could not be read contradicts none, two that were read and differ do.
TEST(TuneJournal, AVersionThatCouldNotBeReadIsNoOtherCompiler) {
    TempDir dir;
    SearchIdentity id = quick_identity();
    id.setup_digest = "5e7d";
    id.compilers_digest = "c0c0";
    // "unknown" stands for a version that could not be read and matches any compilers digest. It
    // excuses only the compilers: in the last case the setup digests differ, and that is what the
    // refusal names.
    const struct {
        const char *setup, *compilers;
        const char *refused;  // nullptr: resumed
    } cases[] = {
        {"5e7d", "unknown", nullptr},
        {"5e7d", "c0c1", "it was written by another compiler (another --version)"},
        {"5e7e", "unknown", "it was written for other flags or other included files"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.compilers);
        SearchIdentity now = id;
        // The build digests differ in every case, so a match there cannot settle the matter and
        // the setup and compilers digests have to decide.
        now.build_digest = "0ther";
        now.setup_digest = c.setup;
        now.compilers_digest = c.compilers;
        // Each pair is tried both ways, with the unreadable version once in the resuming search
        // and once in the journal. The outcome and the message must not depend on which side has
        // it.
        for (const auto &[written, resumed] : {std::pair{id, now}, std::pair{now, id}}) {
            { ASSERT_TRUE(Journal::start(dir / "j.jsonl", written, true)); }
            JournalContents contents;
            auto j = Journal::resume(dir / "j.jsonl", resumed, contents);
            if (c.refused) {
                ASSERT_FALSE(j);
                EXPECT_EQ(j.error().message(), fmt::format("refusing to resume from the journal '{}': {}",
                                                           dir / "j.jsonl", c.refused));
            } else {
                EXPECT_TRUE(j) << j.error().message();
            }
        }
    }
}

}  // namespace
}  // namespace covrun
