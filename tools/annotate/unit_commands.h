// The compile command of each translation unit to parse. The database the
// command line gave (-p BUILD_DIR's compile_commands.json, or the flags
// after --) has the first word; a unit that a -p database does not name is
// parsed with the fallback flags, or, without any, left out with a note:
// headers are annotated through the sources that include them, so a
// database lists sources only.
#ifndef ANNOTATE_UNIT_COMMANDS_H
#define ANNOTATE_UNIT_COMMANDS_H

#include <clang/Tooling/ArgumentsAdjusters.h>
#include <clang/Tooling/CompilationDatabase.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace annotate {

// The database's commands by canonical path, for the units chosen.
class UnitDatabase : public clang::tooling::CompilationDatabase {
public:
    std::vector<clang::tooling::CompileCommand> getCompileCommands(llvm::StringRef file) const override;
    std::vector<std::string> getAllFiles() const override;

    std::map<std::string, std::vector<clang::tooling::CompileCommand>> commands;
};

struct UnitCommands {
    std::vector<std::string> units;     // canonical, in the order given
    std::vector<std::string> left_out;  // named by no command and no fallback
    UnitDatabase database;
};

// The files a database names that do not exist, for an error that says so
// before anything is parsed (a database of another checkout).
std::vector<std::string> missing_files(const clang::tooling::CompilationDatabase &db);

// `given` is the command line's database, already adjusted by --extra-arg;
// `adjust` is that adjustment, also given to the fallback's commands.
UnitCommands unit_commands(const clang::tooling::CompilationDatabase &given,
                           const clang::tooling::ArgumentsAdjuster &adjust, const std::vector<std::string> &fallback,
                           const std::vector<std::string> &units);

}  // namespace annotate

#endif
