// analyze: the summary of a titration recorded in a CSV, by titrate or by
// another instrument or data logger; no meter needed.
#include "commands/command.h"
#include "recording/outputs.h"
#include "titration_report.h"

#include "chemistry/chemistry.h"
#include "util/exit_codes.h"
#include "util/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The parser fills these through the references add_options gives it, and run reads them
// afterwards; at file scope they outlive both calls.
std::string csv_path;
analysis_options analysis;
output_choice outputs;

void add_options(CLI::App &command)
{
    takes_text(command.add_option("csv", csv_path, "CSV with volume and pH columns")->required(), "FILE.csv",
               "analyze needs the CSV file of a titration: vantrel analyze FILE.csv");
    add_analysis_options(command, analysis);
    add_gran_plot_option(command, analysis);
    add_celsius_option(command, analysis, "the mean of the file's temperature column");
    add_output_options(command, outputs, false);
}

// The file read a piece at a time: memory grows with the readings kept,
// not with the file.
bool read_file(const std::string &path, csv_titration *read)
{
    // Opened in binary mode so that the reader gets the bytes as they stand in the file.
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    titration_csv_reader reader;
    char piece[65536];
    size_t got;
    // fread answers 0 at the end of the file and on an error alike, so ferror has to tell them
    // apart, and before fclose, after which the stream may not be used.
    while ((got = fread(piece, 1, sizeof piece, in)) > 0)
        reader.feed(piece, got);
    bool failed = ferror(in) != 0;
    fclose(in);
    *read = reader.finish();
    return !failed;
}

int run(const invocation &call)
{
    // Checked before anything is opened, so that a plot given the same path as the CSV cannot
    // overwrite the readings.
    if (int code = check_distinct({{csv_path, "the CSV read"}},
                                  {{analysis.plot_path, "the plot"}, {analysis.gran_plot_path, "the Gran plots"}}))
        return code;
    // The request is built here only to have bad options refused before the file is read;
    // report_titration is given the options themselves.
    analysis_request request;
    if (!analysis_request_of(analysis, &request))
        return EXIT_USAGE;
    csv_titration read;
    if (!read_file(csv_path, &read)) {
        fprintf(stderr, "vantrel: cannot read %s: %s\n", csv_path.c_str(), strerror(errno));
        return EXIT_INPUT;
    }
    // A file that parses but yields no run counts as an input failure too; an ambiguous one has
    // its own exit code.
    if (!read.error.empty() || read.runs.empty()) {
        fprintf(stderr, "vantrel: %s: %s\n", csv_path.c_str(),
                read.error.empty() ? "no row with both a volume and a pH" : read.error.c_str());
        return read.ambiguous ? EXIT_AMBIGUOUS_CSV : EXIT_INPUT;
    }
    // --quiet drops these notes about left-out rows, while the failures above are still printed.
    if (!call.common.quiet) {
        for (const std::string &warning : read.warnings)
            fprintf(stderr, "vantrel: %s: %s\n", csv_path.c_str(), warning.c_str());
        if (read.warnings_unnamed > 0)
            fprintf(stderr, "vantrel: %s: %zu more rows left out\n", csv_path.c_str(), read.warnings_unnamed);
        if (read.rows_skipped > 0)
            fprintf(stderr, "vantrel: %zu rows of %s without a volume or a pH left out\n", read.rows_skipped,
                    csv_path.c_str());
    }
    // Outputs are opened only once the CSV has given at least one run, so a bad input leaves
    // existing plots alone. A plot that was not asked for stays unopened, but its object is still
    // passed on.
    output_file png, gran;
    if (!analysis.plot_path.empty())
        if (int code = open_output(&png, {analysis.plot_path, "the plot"}, outputs, ""))
            return code;
    if (!analysis.gran_plot_path.empty())
        if (int code = open_output(&gran, {analysis.gran_plot_path, "the Gran plots"}, outputs, ""))
            return code;
    return report_titration(read, analysis, call.common.quiet, csv_path, &png, &gran);
}

}  // namespace

// A const object at namespace scope is private to its file by default; extern makes this row
// visible to the others.
extern const command_row analyze_command = {"analyze", "the summary of a titration recorded in a CSV file",
                                            add_options, needs::nothing, run};
