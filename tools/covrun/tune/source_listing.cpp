/*
 * Preprocesses the sources one after another, each with the compiler for its language, reads the
 * results back and parses them together into one listing. The first failure ends the whole and is
 * returned with the source or the step it belongs to.
 */
#include "tune/source_listing.h"

#include "base/files.h"
#include "run/process.h"

#include <fmt/format.h>

namespace covrun {

Outcome<Listing> list_sources(const Toolchain &t, const std::string &scratch_dir) {
    std::vector<std::string> texts;
    std::vector<ListingPiece> pieces;
    // Room for every text up front: no push_back in the loop reallocates, so references to the
    // earlier texts stay valid until they are parsed.
    texts.reserve(t.sources.size());
    for (std::size_t i = 0; i < t.sources.size(); ++i) {
        const std::string &source = t.sources[i];
        ProcessRequest req;
        req.program = compiler_of(t, source_language(source));
        // The listing goes to a file of its own: the preprocessed source is
        // far longer than the tail of a program's output that covrun keeps.
        const std::string listing_path = fmt::format("{}/listing-{}.i", scratch_dir, i);
        req.args = listing_args(t, source);
        req.args.insert(req.args.end(), {"-o", listing_path});
        req.work_dir = std::string(".");
        req.env = {fmt::format("TMPDIR={}", scratch_dir)};
        req.timeout_seconds = 300;
        const ProcessResult r = run_process(req);
        // Tested before the general failure, so that an interruption keeps its own exit code and
        // is not reported as a preprocessor error.
        if (r.outcome == ProcessResult::Outcome::interrupted) return Error("interrupted", exit_interrupted);
        if (!r.ok()) {
            const std::string &err = r.err.bytes;
            // A tree's files are preprocessed without the flags its build gives them.
            const char *hint = t.user ? " (every C, C++ and Fortran file of --src is preprocessed for its quantities "
                                        "with --cflags: give there what it needs)"
                                      : "";
            return Error(fmt::format("cannot list the quantities of '{}'{}: the preprocessor {}{}", source, hint,
                                     describe(r, req.timeout_seconds), err.empty() ? "" : ":\n" + err));
        }
        const auto text = read_file(listing_path);
        if (!text) return text.error().within("cannot read the preprocessed source");
        texts.push_back(*text);
        pieces.push_back({texts.back(), source_form(source, source_language(source) == Language::fortran)});
        if (const auto header = missing_covtune_header(pieces.back())) return Error(*header).within(source);
    }
    auto listing = parse_listing(pieces);
    // The texts are parsed as one, so an error is put down to a file by name just when there is a
    // single source.
    if (!listing) return listing.error().within(t.sources.size() == 1 ? t.sources.front() : "the sources");
    for (const ListingPiece &piece : pieces)
        if (piece.form == SourceForm::c_family) {
            // Each C-family piece is parsed again by itself to see whether it has quantities of
            // its own. One that does not parse alone adds nothing, and a flag once set stays set.
            const auto alone = parse_listing(piece.text, piece.form);
            listing->c_family_quantities |= alone && !alone->quantities.empty();
        }
    return listing;
}

}  // namespace covrun
