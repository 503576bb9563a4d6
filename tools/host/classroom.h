// What a class does with the meter: a titration to its equivalence points
// (vantrel titrate, and vantrel analyze for a recorded one) and the
// electrode's health from calibration buffers (vantrel electrode).
#pragma once

#include "driver.h"
#include "exit_codes.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <vector>


struct titrate_options {
    double rate_ml_per_minute = 0.0;  // 0: volumes entered by hand
    double step_ml = 0.5;
    double max_ml = 0.0;              // with a rate: stop past this volume (0: until interrupted)
    int count = 0;                    // with a rate: stop after this many readings (0: until interrupted)
    std::string csv_path = "vantrel-titration.csv";
};

struct analysis_options {
    double sample_ml = NAN;
    double titrant_molar = NAN;
    bool json = false;
    std::string plot_path;  // a PNG drawn by gnuplot, when given
};

struct electrode_options {
    std::vector<double> buffers = {4.01, 7.00, 10.01};
    int readings = 3;  // potential readings averaged in each buffer
};

struct classroom_commands {
    CLI::App *titrate = nullptr;
    CLI::App *analyze = nullptr;
    CLI::App *electrode = nullptr;
    titrate_options titration;
    analysis_options analysis;
    std::string analyze_csv;
    electrode_options check;
};

void add_classroom_commands(CLI::App &app, classroom_commands &commands);

int run_titrate(const driver &lib, const titrate_options &opts, const analysis_options &analysis);
int run_analyze(const std::string &csv_path, const analysis_options &analysis);
int run_electrode(const driver &lib, const electrode_options &opts);
