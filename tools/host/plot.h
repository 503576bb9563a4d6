// The plot of a series, drawn by gnuplot: pH and the electrode potential
// against time in the upper panel, the temperature below, with a title, a
// grid and units on every axis; into a PNG or on the terminal.
#pragma once

#include "log_series.h"

#include <string>
#include <vector>

// Whether the plot the options ask for can be made, checked before the
// first reading: gnuplot is installed and the PNG's folder takes the file.
bool plot_possible(const log_options &opts, std::string *why);

// Draws the series into the PNG, or on the terminal when png_path is
// empty. Answers false with the reason in *why when gnuplot failed; a PNG
// it could not finish is removed.
bool plot_series(const std::string &png_path, const std::vector<sample> &series, const std::string &title,
                 std::string *why);
