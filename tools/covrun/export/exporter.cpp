#include "export/exporter.h"

#include "base/files.h"

#include <array>
#include <optional>
#include <sstream>

namespace covrun {

std::span<const Exporter> exporters() {
    static const std::array<Exporter, 4> all{json_exporter, csv_exporter, markdown_exporter, svg_plot_exporter};
    return all;
}

Status write_exports(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                     const ExportTargets &targets) {
    std::optional<Error> failed;
    const auto formats = exporters();
    for (std::size_t i = 0; i < formats.size() && i < targets.paths.size(); ++i) {
        const std::string &path = targets.paths[i];
        if (path.empty()) continue;
        std::ostringstream out;
        formats[i].write(result, rows, out);
        const Status written = write_file(path, out.str());
        if (written) continue;
        const Error e = written.error().within("cannot write '" + path + "'");
        if (failed) failed->also(e);
        else failed = e;
    }
    if (failed) return *failed;
    return done();
}

}  // namespace covrun
