// What titrate and analyze share: the options of the analysis, and the
// summary of a titration in words or JSON with its plot.
#pragma once

#include "chemistry/chemistry.h"

#include "common/output_file.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <vector>

struct analysis_options {
    double sample_ml = NAN;
    double titrant_molar = NAN;
    bool json = false;
    std::string plot_path;  // a PNG drawn by gnuplot, when given
};

void add_analysis_options(CLI::App &command, analysis_options &analysis);

// The summary on standard output, and the plot into PNG when it is open
// (then closed, or discarded when the plot failed), its title naming the
// source of the readings; the exit code.
int report_titration(const std::vector<titration_point> &points, const analysis_options &analysis, bool quiet,
                     const std::string &source, output_file *png);
