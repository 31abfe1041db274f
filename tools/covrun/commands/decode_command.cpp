// covrun decode: result logs and specification files as people read them.
#include "base/files.h"
#include "commands/commands.h"
#include "values/decode.h"

#include <iostream>
#include <memory>
#include <unistd.h>

namespace covrun {

namespace {

struct DecodeOptions {
    std::vector<std::string> files;
};

// A file that cannot be read is reported and the others still decoded.
// Only regular files are read, as the library reads them: a device never
// ends and a pipe may never, and neither is a .cov file.
Outcome<int> decode_files(const DecodeOptions &o) {
    int status = exit_ok;
    bool first = true;
    for (const std::string &f : o.files) {
        const auto fd = open_regular_file(f, kDecodeLimit);
        if (!fd) {
            report(fd.error().within("cannot read '" + f + "'"));
            status = exit_usage;
            continue;
        }
        if (!first) std::cout << '\n';
        first = false;
        const int decoded = decode_file(*fd, f, std::cout, std::cerr);
        ::close(*fd);
        if (decoded == decode_unreadable) status = exit_usage;
        else if (decoded != decode_clean && status == exit_ok) status = exit_findings;
        if (!std::cout) break;  // standard output failed: the command line says so
    }
    return status;
}

}  // namespace

void add_decode_command(CommandLine &cli) {
    auto o = std::make_shared<DecodeOptions>();
    CLI::App &decode = cli.add("decode", "Print every section of result logs or specification files",
                               [o] { return decode_files(*o); });
    decode.add_option("FILE", o->files, "Files to decode")->required();
    add_examples(decode, {"covrun decode log.cov spec.cov",
                  "covrun decode results/*.cov"});
}

}  // namespace covrun
