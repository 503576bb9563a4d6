// analyze: the summary of a titration recorded in a CSV, by titrate or by
// another instrument; no meter needed.
#include "commands/command.h"
#include "outputs.h"
#include "titration_report.h"

#include "chemistry/chemistry.h"
#include "common/exit_codes.h"
#include "common/options.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Filled by the parser through the references add_options hands over, so they must outlive that
// call; run reads them afterwards.
std::string csv_path;
analysis_options analysis;
output_choice outputs;

void add_options(CLI::App &command)
{
    takes_text(command.add_option("csv", csv_path, "CSV with volume and pH columns")->required(), "FILE.csv",
               "analyze needs the CSV file of a titration: vantrel analyze FILE.csv");
    add_analysis_options(command, analysis);
    add_output_options(command, outputs, false);
}

// Reads the whole CSV, then leaves the analysis to report_titration. Each step that fails returns
// its exit code at once, before later steps touch any output.
int run(const invocation &call)
{
    // Comes before any file is opened, so that a plot path naming the CSV is refused while the
    // recording is still whole.
    if (int code = check_distinct({{csv_path, "the CSV read"}}, {{analysis.plot_path, "the plot"}}))
        return code;
    std::ifstream in(csv_path);
    if (!in) {
        fprintf(stderr, "vantrel: cannot read %s\n", csv_path.c_str());
        return EXIT_INPUT;
    }
    std::stringstream text;
    text << in.rdbuf();
    csv_points read = parse_titration_csv(text.str());
    // Points can be missing without an error, when the columns were found but each row was
    // skipped; that case gets its own words.
    if (!read.error.empty() || read.points.empty()) {
        fprintf(stderr, "vantrel: %s: %s\n", csv_path.c_str(),
                read.error.empty() ? "no row with both a volume and a pH" : read.error.c_str());
        return EXIT_INPUT;
    }
    if (read.rows_skipped > 0 && !call.common.quiet)
        fprintf(stderr, "vantrel: %zu rows of %s without a volume or a pH left out\n", read.rows_skipped,
                csv_path.c_str());
    // Stays unopened when no plot was asked for, and is handed on all the same.
    output_file png;
    if (!analysis.plot_path.empty())
        if (int code = open_output(&png, {analysis.plot_path, "the plot"}, outputs, ""))
            return code;
    return report_titration(read.points, analysis, call.common.quiet, csv_path, &png);
}

}  // namespace

extern const command_row analyze_command = {"analyze", "the summary of a titration recorded in a CSV file",
                                            add_options, needs::nothing, run};
