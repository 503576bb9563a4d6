/*
 * Declares the titrate, analyze and electrode commands and binds their options to fields of one
 * classroom_commands object. Parsing later writes through those bindings, so the object must
 * outlive the parse. Limits on single values are enforced here by validators.
 */
#include "classroom.h"

namespace {

// Called for titrate and for analyze with the same object, so both commands fill the same fields.
// Volume and concentration stay NAN when not given, which tells them from any accepted value.
void add_analysis_options(CLI::App *command, analysis_options &analysis)
{
    command->add_option("--sample-ml", analysis.sample_ml, "volume of the sample titrated, mL")
        ->check(CLI::PositiveNumber);
    command->add_option("--titrant-molar", analysis.titrant_molar, "concentration of the titrant, mol/L")
        ->check(CLI::PositiveNumber);
    command->add_flag("--json", analysis.json, "print the summary as one JSON object");
    command->add_option("--plot", analysis.plot_path, "PNG file to plot the curve and its derivative into (gnuplot)");
}

}  // namespace

void add_classroom_commands(CLI::App &app, classroom_commands &c)
{
    c.titrate = app.add_subcommand("titrate", "a titration: pH against the volume added, to its equivalence points");
    titrate_options &t = c.titration;
    // A typed 0 is refused by the validator, so the default 0 can only mean that no rate was
    // given; --max-ml and --count below work the same way.
    c.titrate->add_option("--rate", t.rate_ml_per_minute,
                          "titrant added at a steady rate, mL per minute (else: by hand, Enter after each addition)")
        ->check(CLI::PositiveNumber);
    c.titrate->add_option("--step", t.step_ml, "by hand: mL added at each Enter")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    c.titrate->add_option("--max-ml", t.max_ml, "with --rate: stop once this volume has been added")
        ->check(CLI::PositiveNumber);
    c.titrate->add_option("-n,--count", t.count, "with --rate: stop after this many readings")
        ->check(CLI::PositiveNumber);
    c.titrate->add_option("-o,--csv", t.csv_path, "CSV file to write")->capture_default_str();
    add_analysis_options(c.titrate, c.analysis);

    c.analyze = app.add_subcommand("analyze", "the summary of a titration recorded in a CSV file");
    c.analyze->add_option("csv", c.analyze_csv, "CSV with volume and pH columns")->required();
    add_analysis_options(c.analyze, c.analysis);

    c.electrode = app.add_subcommand("electrode", "the electrode's slope and offset from calibration buffers");
    // The comma splits one word into several values: 4.01,7.00 gives two buffers, which is the
    // fewest accepted, and three is the most.
    c.electrode->add_option("--buffers", c.check.buffers, "the buffers' pH at 25 °C, in the order measured")
        ->delimiter(',')
        ->expected(2, 3)
        ->capture_default_str();
    c.electrode->add_option("--readings", c.check.readings, "potential readings averaged in each buffer")
        ->check(CLI::Range(1, 20))
        ->capture_default_str();
}
