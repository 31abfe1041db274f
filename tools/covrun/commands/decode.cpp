// covrun decode: result logs and specification files as people read them.
#include "base/files.h"
#include "commands/commands.h"
#include "values/decode.h"

#include <iostream>
#include <memory>

namespace covrun {

namespace {

struct DecodeOptions {
    std::vector<std::string> files;
};

// A file that cannot be read is reported and the others still decoded.
Outcome<int> decode_files(const DecodeOptions &o) {
    int status = exit_ok;
    bool first = true;
    for (const std::string &f : o.files) {
        const auto bytes = read_file(f);
        if (!bytes) {
            report(bytes.error().within("cannot read '" + f + "'"));
            status = exit_usage;
            continue;
        }
        if (!first) std::cout << '\n';
        first = false;
        if (decode_cov(*bytes, f, std::cout, std::cerr) != decode_clean && status == exit_ok) status = exit_findings;
    }
    return status;
}

}  // namespace

void add_decode_command(CommandLine &cli) {
    auto o = std::make_shared<DecodeOptions>();
    CLI::App &decode = cli.add("decode", "Print every section of result logs or specification files",
                               [o] { return decode_files(*o); });
    decode.add_option("FILE", o->files, "Files to decode")->required();
}

}  // namespace covrun
