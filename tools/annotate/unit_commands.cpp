#include "unit_commands.h"

#include <filesystem>

namespace annotate {

namespace fs = std::filesystem;
using clang::tooling::CompileCommand;

std::vector<CompileCommand> UnitDatabase::getCompileCommands(llvm::StringRef file) const {
    const auto found = commands.find(file.str());
    return found == commands.end() ? std::vector<CompileCommand>{} : found->second;
}

std::vector<std::string> UnitDatabase::getAllFiles() const {
    std::vector<std::string> files;
    for (const auto &[file, _] : commands) files.push_back(file);
    return files;
}

std::vector<std::string> missing_files(const clang::tooling::CompilationDatabase &db) {
    std::vector<std::string> missing;
    std::error_code ec;
    for (const auto &f : db.getAllFiles())
        if (!fs::exists(f, ec)) missing.push_back(f);
    return missing;
}

UnitCommands unit_commands(const clang::tooling::CompilationDatabase &given,
                           const clang::tooling::ArgumentsAdjuster &adjust, const std::vector<std::string> &fallback,
                           const std::vector<std::string> &units) {
    // A database that lists its files (a compile_commands.json) names each
    // by its own spelling; one that lists none (the flags after --) has a
    // command for every file. A JSON database also makes up commands for the
    // files it does not name, from their neighbours': those are not its own.
    std::map<std::string, std::string> listed;  // canonical -> the database's spelling
    std::error_code ec;
    for (const auto &f : given.getAllFiles()) listed.emplace(fs::weakly_canonical(f, ec).string(), f);
    const bool lists_files = !listed.empty();
    UnitCommands out;
    for (const auto &unit : units) {
        std::vector<CompileCommand> commands;
        if (!lists_files) commands = given.getCompileCommands(unit);
        else if (const auto spelled = listed.find(unit); spelled != listed.end())
            commands = given.getCompileCommands(spelled->second);
        if (commands.empty() && !fallback.empty()) {
            clang::tooling::FixedCompilationDatabase fixed(".", fallback);
            commands = fixed.getCompileCommands(unit);
            for (auto &c : commands)
                if (adjust) c.CommandLine = adjust(c.CommandLine, unit);
        }
        if (commands.empty()) {
            out.left_out.push_back(unit);
            continue;
        }
        out.units.push_back(unit);
        out.database.commands[unit] = std::move(commands);
    }
    return out;
}

}  // namespace annotate
