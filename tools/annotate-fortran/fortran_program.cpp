/*
 * Parses a set of Fortran files with flang and resolves them together as one program. Loading goes
 * through each file first, collecting its program units in a single list, and stops before
 * semantics if one failed to parse. The units are then sorted by the modules they define and use,
 * and semantics runs over the result with a temporary directory for module files. The parse tree
 * and the semantics context remain members for callers to read after a successful load, and the
 * directory is removed with the object.
 */
#include "fortran_program.h"

#include <flang/Parser/parse-tree-visitor.h>
#include <flang/Parser/parse-tree.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

namespace annotate {

namespace fs = std::filesystem;
namespace parser = Fortran::parser;

namespace {

std::string extension_of(const std::string &path) { return fs::path(path).extension().string(); }

// The modules a program unit defines and those it uses.
struct UnitModules {
    // Filled by parser::Walk. The templates let the walk descend everywhere, and the plain
    // overloads are preferred for the statements of interest.
    std::set<std::string> defines, uses;
    template <typename T> bool Pre(const T &) { return true; }
    template <typename T> void Post(const T &) {}
    bool Pre(const parser::ModuleStmt &s) {
        defines.insert(s.v.ToString());
        return true;
    }
    bool Pre(const parser::UseStmt &s) {
        uses.insert(s.moduleName.ToString());
        return true;
    }
    bool Pre(const parser::SubmoduleStmt &s) {
        // A submodule counts as using its ancestor module, so it is placed after it.
        uses.insert(std::get<parser::Name>(std::get<parser::ParentIdentifier>(s.t).t).ToString());
        return true;
    }
};

// Each unit after the units defining the modules it uses, else in the order given.
std::list<parser::ProgramUnit> ordered(std::list<parser::ProgramUnit> units) {
    std::vector<parser::ProgramUnit *> all;
    std::vector<UnitModules> modules;
    std::map<std::string, std::size_t> definer;
    for (auto &u : units) {
        all.push_back(&u);
        UnitModules m;
        parser::Walk(u, m);
        // If two units define the same module, the first stays its definer.
        for (const auto &d : m.defines) definer.emplace(d, all.size() - 1);
        modules.push_back(std::move(m));
    }
    std::vector<int> state(all.size(), 0);  // 0 new, 1 on the way, 2 placed
    std::vector<std::size_t> order;
    // Depth first: a unit is appended only after the units it depends on. Given a main program
    // using m and then m itself, place(0) calls place(1) first, so the order is 1, 0. Modules
    // defined in none of the units are passed over.
    std::function<void(std::size_t)> place = [&](std::size_t i) {
        if (state[i] != 0) return;  // a cycle is left to semantics to name
        state[i] = 1;
        for (const auto &used : modules[i].uses)
            if (const auto it = definer.find(used); it != definer.end() && it->second != i) place(it->second);
        state[i] = 2;
        order.push_back(i);
    };
    for (std::size_t i = 0; i < all.size(); ++i) place(i);
    // Iterators are taken before anything moves; splicing a list keeps them valid and relinks the
    // nodes without copying a unit.
    std::vector<std::list<parser::ProgramUnit>::iterator> at;
    for (auto it = units.begin(); it != units.end(); ++it) at.push_back(it);
    std::list<parser::ProgramUnit> out;
    for (const std::size_t i : order) out.splice(out.end(), units, at[i]);
    return out;
}

}  // namespace

bool is_fortran_source(const std::string &path) {
    static const std::set<std::string> extensions{".f90", ".F90", ".f", ".F", ".f95", ".F95"};
    return extensions.count(extension_of(path)) > 0;
}

bool is_fixed_form(const std::string &path) {
    // The comparison is case-sensitive, and any other extension counts as free form.
    const std::string e = extension_of(path);
    return e == ".f" || e == ".F";
}

FortranProgram::FortranProgram() = default;

FortranProgram::~FortranProgram() {
    std::error_code ec;
    // Empty unless load() got as far as making the directory. The error code keeps remove_all from
    // throwing out of the destructor.
    if (!module_dir_.empty()) fs::remove_all(module_dir_, ec);
}

bool FortranProgram::load(const SourceSet &sources, const FortranFlags &flags, std::string &errors) {
    llvm::raw_string_ostream out(errors);
    std::list<parser::ProgramUnit> units;
    // A failed file only clears this flag, so one run reports the messages of the remaining files
    // too.
    bool parsed = true;
    for (const auto &file : sources.files) {
        parser::Options options;
        options.isFixedForm = is_fixed_form(file);
        options.features = features_;
        options.searchDirectories = flags.include_dirs;
        // The file's own directory is searched last, after those given by the flags.
        options.searchDirectories.push_back(fs::path(file).parent_path().string());
        options.intrinsicModuleDirectories = {ANNOTATE_FORTRAN_MODULES};
        // A name defined without a value gets "1", as with a compiler's -D option.
        for (const auto &[name, value] : flags.defines)
            options.predefinitions.emplace_back(name, value.empty() ? std::optional<std::string>("1") : value);
        auto parsing = std::make_unique<parser::Parsing>(cooked_);
        parsing->Prescan(file, options);
        if (!parsing->messages().AnyFatalError()) parsing->Parse(out);
        parsing->messages().Emit(out, cooked_);
        // A parser can stop partway without a fatal message, so reaching the end of the file is
        // tested as well, and the place where it stopped is reported.
        if (parsing->messages().AnyFatalError() || !parsing->parseTree() || !parsing->consumedWholeFile()) {
            if (!parsing->consumedWholeFile()) parsing->EmitMessage(out, parsing->finalRestingPlace(), "parser FAIL (final position)", "error: ");
            parsed = false;
        } else {
            units.splice(units.end(), parsing->parseTree()->v);
        }
        parsings_.push_back(std::move(parsing));
    }
    // Until load() gets past this point, program_ and context_ are unset, and program() and
    // context() must not be called.
    if (!parsed) return false;
    program_.emplace(ordered(std::move(units)));

    // Semantics writes a module file for each module; into a directory of
    // its own, never beside the sources.
    std::string scratch = (fs::temp_directory_path() / "covrun-annotate-fortran-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, which is why `scratch` is a modifiable
    // string and is copied to module_dir_ only on success.
    if (!::mkdtemp(scratch.data())) {
        out << "error: cannot make a temporary directory for module files\n";
        return false;
    }
    module_dir_ = scratch;
    context_ = std::make_unique<Fortran::semantics::SemanticsContext>(kinds_, features_, cooked_);
    // The scratch directory comes first, so module files written in this run are found before
    // others of the same name in the include directories.
    std::vector<std::string> search{module_dir_};
    search.insert(search.end(), flags.include_dirs.begin(), flags.include_dirs.end());
    context_->set_searchDirectories(search)
        .set_intrinsicModuleDirectories({ANNOTATE_FORTRAN_MODULES})
        .set_moduleDirectory(module_dir_);
    // This object is local and works on the members by reference, so the resolved symbols remain
    // reachable through context() and program() after it is gone.
    Fortran::semantics::Semantics semantics{*context_, *program_};
    const bool ok = semantics.Perform();
    // Emitted on success too, so that warnings also reach `errors`.
    semantics.EmitMessages(out);
    return ok && !semantics.AnyFatalError();
}

}  // namespace annotate

namespace annotate {

// The C tool's, which this program does not link.
int SourceSet::index_of(const std::string &canonical_path) const {
    // Paths are compared as strings, so the argument must be spelled exactly as in `files`; -1
    // means it is not there.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i] == canonical_path) return int(i);
    return -1;
}

}  // namespace annotate
