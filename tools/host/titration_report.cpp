/*
 * Registers the analysis options on a command and reports a finished titration. The parsed options
 * supply the amounts for the analysis, whose summary goes to standard output before any plot is
 * tried, so a failed plot changes the exit code but does not hold back the result. Messages about
 * the plot go to standard error, apart from the JSON.
 */
#include "titration_report.h"

#include "titration_plot.h"

#include "common/options.h"

#include "common/exit_codes.h"

#include <cstdio>

void add_analysis_options(CLI::App &command, analysis_options &analysis)
{
    takes_number(command.add_option("--sample-ml", analysis.sample_ml, "volume of the sample titrated, mL"), "ML",
                 ABOVE_ZERO, "the sample's volume in mL");
    takes_number(command.add_option("--titrant-molar", analysis.titrant_molar, "concentration of the titrant, mol/L"),
                 "MOLAR", ABOVE_ZERO, "the titrant's concentration in mol/L");
    command.add_flag("--json", analysis.json, "print the summary as one JSON object");
    takes_text(command.add_option("--plot", analysis.plot_path,
                                  "PNG file to plot the curve and its derivative into (gnuplot)"),
               "FILE.png", "the PNG file to draw the plot into");
}

int report_titration(const std::vector<titration_point> &points, const analysis_options &analysis, bool quiet,
                     const std::string &source, output_file *png)
{
    titration_amounts amounts{analysis.sample_ml, analysis.titrant_molar};
    titration_summary summary = analyse_titration(points, amounts);
    fputs(analysis.json ? summary_json(summary).c_str() : summary_words(summary, amounts).c_str(), stdout);
    fflush(stdout);
    if (png == nullptr || !png->is_open())
        return EXIT_DONE;
    std::string why;
    // The file is closed only after the plot succeeded, and whichever step fails leaves its reason
    // in why. Both failures discard the file.
    if (!plot_titration(png, points, summary, source, &why) || !png->close(&why)) {
        png->discard();
        fprintf(stderr, "vantrel: no plot in %s: %s\n", analysis.plot_path.c_str(), why.c_str());
        return EXIT_OUTPUT;
    }
    if (!quiet)
        fprintf(stderr, "vantrel: plot in %s\n", analysis.plot_path.c_str());
    return EXIT_DONE;
}
