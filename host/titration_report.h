// What titrate and analyze share: the options of the analysis, and the
// report of a titration (each run of a multi-run file) in words or JSON
// with its plots.
#pragma once

#include "chemistry/chemistry.h"

#include "util/output_file.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <vector>

struct analysis_options {
    std::string sample_ml;      // mL, with "±" and its uncertainty if known; empty: not given
    std::string titrant_molar;  // mol/L, the same
    int protons = 1;
    std::string use_point;      // K or K-J; empty: the point for --protons
    std::string method = "best";
    bool json = false;
    std::string plot_path;      // a PNG drawn by gnuplot, when given
    std::string gran_plot_path; // analyze: the Gran plots, when given
    double celsius = NAN;       // the titration's temperature, over the file's or the meter's
};

// "derivative", "gran", "fit", "all" or "best" (the chemistry's names);
// false for anything else.
bool parse_method(const std::string &text, analysis_method *method);
// "K" or "K-J", K and J points counted from 1, J below K; false otherwise.
bool parse_point_choice(const std::string &text, point_choice *choice);

void add_analysis_options(CLI::App &command, analysis_options &analysis);

// The options as the chemistry takes them; false, after saying why, when
// one cannot be used.
bool analysis_request_of(const analysis_options &analysis, analysis_request *request);

// analyze's own --gran-plot; --celsius, the titration's temperature over
// OTHERWISE (where the temperature comes from without it).
void add_gran_plot_option(CLI::App &command, analysis_options &analysis);
void add_celsius_option(CLI::App &command, analysis_options &analysis, const std::string &otherwise);

// The report on standard output, and the plot into PNG and the Gran plots
// into GRAN when they are open (then closed, or discarded when the plot
// failed), the plot's title naming the source of the readings; the exit
// code.
int report_titration(const csv_titration &read, const analysis_options &analysis, bool quiet,
                     const std::string &source, output_file *png, output_file *gran = nullptr);
