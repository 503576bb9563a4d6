/*
 * Turns the command line's analysis options into a request for the chemistry and reports the
 * result. The add_ functions bind options to an analysis_options that the caller owns and that
 * must outlive the parsing; analysis_request_of then converts it, and report_titration runs the
 * analysis on that request. The summary goes to standard output and covers each run, while
 * messages go to standard error and the plots show the first run only.
 */
#include "titration_report.h"

#include "plots/titration_plot.h"

#include "util/exit_codes.h"
#include "util/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// A point's number: 1 to 999, digits only.
bool is_count(const std::string &text, int *value)
{
    // The three-digit limit keeps atoi from overflowing. The cast to unsigned makes characters
    // below '0' wrap to large numbers, so one comparison refuses them too. "000" passes this test
    // and is refused by the last line.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned>(c - '0') < 10U;
        }))
        return false;
    *value = std::atoi(text.c_str());
    return *value >= 1;
}

}  // namespace

bool parse_method(const std::string &text, analysis_method *method)
{
    // The words are compared with method_name, so the spelling is the chemistry's own. When none
    // matches, *method stays as it was.
    for (analysis_method m : {analysis_method::best, analysis_method::derivative, analysis_method::gran,
                              analysis_method::fit, analysis_method::all})
        if (text == method_name(m)) {
            *method = m;
            return true;
        }
    return false;
}

bool parse_point_choice(const std::string &text, point_choice *choice)
{
    // The parts go into a local c so that *choice changes only on success. "2-1" gives point 2 and
    // less 1; "1-2" and "2-2" fail because J must be below K, "2-" fails on its empty second half,
    // and "3-2-1" because "2-1" is not all digits.
    size_t dash = text.find('-');
    point_choice c;
    if (dash == std::string::npos)
        return is_count(text, &c.point) && (*choice = c, true);
    if (!is_count(text.substr(0, dash), &c.point) || !is_count(text.substr(dash + 1), &c.less) ||
        c.less >= c.point)
        return false;
    *choice = c;
    return true;
}


void add_analysis_options(CLI::App &command, analysis_options &analysis)
{
    number_rule volume{0.0, LARGEST_SAMPLE_ML, true, false}, molar{0.0, LARGEST_MOLAR, true, false};
    takes_measured(command.add_option("--sample-ml", analysis.sample_ml,
                                      "volume of the sample titrated, mL, with ± and its uncertainty if known"),
                   "ML[±U]", volume, "the sample's volume in mL");
    takes_measured(command.add_option("--titrant-molar", analysis.titrant_molar,
                                      "concentration of the titrant, mol/L, with ± and its uncertainty if known"),
                   "MOLAR[±U]", molar, "the titrant's concentration in mol/L");
    // capture_default_str takes the value the field holds at this moment for the help text, so
    // analysis must carry its defaults before this call.
    takes_number(command.add_option("--protons", analysis.protons,
                                    "equivalents a molecule at the point used (2 for sulfuric acid, 3 for citric)"),
                 "N", number_rule{1.0, double(MOST_PROTONS), false, true}, "the equivalents a molecule")
        ->capture_default_str();
    takes_text(command.add_option("--use-point", analysis.use_point,
                                  "the point the concentration is computed from: K, or K-J for the volume between "
                                  "two (default: the point where --protons protons have reacted)"),
               "K|K-J", "the equivalence point to compute the concentration from");
    // These words must stay the ones parse_method knows: analysis_request_of does not look at its
    // answer, and an unknown word would leave the request's method unchanged.
    takes_word(command.add_option("--method", analysis.method,
                                  "derivative, gran, fit, or all side by side (default: the best)"),
               "METHOD", {"best", "derivative", "gran", "fit", "all"})
        ->capture_default_str();
    command.add_flag("--json", analysis.json, "print the summary as one JSON object");
    takes_text(command.add_option("--plot", analysis.plot_path,
                                  "PNG file to plot the curve, its derivative and the fitted curve into (gnuplot)"),
               "FILE.png", "the PNG file to draw the plot into");
}

void add_gran_plot_option(CLI::App &command, analysis_options &analysis)
{
    takes_text(command.add_option("--gran-plot", analysis.gran_plot_path, "PNG file to draw the Gran plots into (gnuplot)"),
               "FILE.png", "the PNG file to draw the Gran plots into");
}

void add_celsius_option(CLI::App &command, analysis_options &analysis, const std::string &otherwise)
{
    // The text in otherwise only words the help. Without the option celsius keeps its NaN, which
    // analysis_request_of hands on as it is.
    takes_number(command.add_option("--celsius", analysis.celsius,
                                    "the titration's temperature, °C (default: " + otherwise + ", else 25)"),
                 "T", number_rule{0.0, 100.0, false, false}, "the temperature in °C");
}

bool analysis_request_of(const analysis_options &a, analysis_request *request)
{
    split_measured(a.sample_ml, &request->sample_ml, &request->sample_ml_sd);
    split_measured(a.titrant_molar, &request->titrant_molar, &request->titrant_molar_sd);
    request->protons = a.protons;
    request->celsius = a.celsius;
    // An empty use_point is not an error: the parse is skipped and the request keeps its own
    // default choice.
    if (!a.use_point.empty() && !parse_point_choice(a.use_point, &request->use_point)) {
        fprintf(stderr, "vantrel: --use-point is K or K-J, points counted from 1 and J below K, not \"%s\"\n",
                a.use_point.c_str());
        return false;
    }
    parse_method(a.method, &request->method);
    return true;
}

namespace {

// One plot into its open file; false after saying why.
bool draw(output_file *file, const std::string &path, const char *what, bool quiet,
          const std::function<bool(std::string *)> &plot)
{
    std::string why;
    // The file is closed only after the plot succeeded, and a failed close counts as a failed
    // plot. Either way the file is discarded, and why holds the sentence of the step that failed.
    if (!plot(&why) || !file->close(&why)) {
        file->discard();
        fprintf(stderr, "vantrel: no %s in %s: %s\n", what, path.c_str(), why.c_str());
        return false;
    }
    if (!quiet)
        fprintf(stderr, "vantrel: %s in %s\n", what, path.c_str());
    return true;
}

}  // namespace

int report_titration(const csv_titration &read, const analysis_options &analysis, bool quiet,
                     const std::string &source, output_file *png, output_file *gran)
{
    analysis_request request;
    if (!analysis_request_of(analysis, &request))
        return EXIT_USAGE;
    std::vector<run_report> runs = analyse_runs(read, request);
    // Both strings are temporaries that live until the end of this statement, long enough for
    // fputs to read them.
    fputs(analysis.json ? (runs_json(runs) + "\n").c_str() : runs_words(runs).c_str(), stdout);
    // Flushed before the plots, so that the summary is already out when a plot fails and ends the
    // function early.
    fflush(stdout);
    int status = EXIT_DONE;
    bool any_missing_point = false;
    size_t found = 0;
    for (const run_report &r : runs) {
        // True when the run has equivalence points but not the one asked for; a run without any
        // point does not count. The rfind at position 0 is a test of the sentence's beginning, so
        // rewording that sentence in the chemistry would also change the exit code here.
        bool missing = !r.report.equivalence_ml.empty() && std::isnan(r.report.analyte_molar) &&
                       r.report.concentration_problem.rfind("no equivalence point", 0) == 0;
        // Keeps the number of points of the first run that lacks the one asked for, which the
        // message below quotes.
        if (missing && !any_missing_point)
            found = r.report.equivalence_ml.size();
        any_missing_point = any_missing_point || missing;
    }
    if (!runs.empty()) {
        const run_report &first = runs.front();
        // A failed plot returns at once: the Gran plots are then not drawn, and EXIT_OUTPUT takes
        // precedence over EXIT_NO_CONCENTRATION.
        if (png != nullptr && png->is_open() &&
            !draw(png, analysis.plot_path, "plot", quiet,
                  [&](std::string *why) { return plot_titration(png, first.points, first.report, source, why); }))
            return EXIT_OUTPUT;
        if (gran != nullptr && gran->is_open() &&
            !draw(gran, analysis.gran_plot_path, "Gran plots", quiet,
                  [&](std::string *why) { return plot_gran(gran, first.report, why); }))
            return EXIT_OUTPUT;
    }
    if (any_missing_point) {
        // The message names the option that led to the missing point. With --protons 3 and two
        // points found it says that equivalence point 3 was asked for and 2 were found.
        if (analysis.use_point.empty())
            fprintf(stderr, "vantrel: no concentration: --protons %d asks for equivalence point %d, and %zu %s found\n",
                    analysis.protons, analysis.protons, found, found == 1 ? "was" : "were");
        else
            fprintf(stderr, "vantrel: no concentration: --use-point names a point that was not found\n");
        status = EXIT_NO_CONCENTRATION;
    }
    return status;
}
