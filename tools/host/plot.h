// The plot of a series, drawn by gnuplot: pH and the electrode potential
// against time in the upper panel, the temperature below, with a title, a
// grid and units on every axis; into a PNG or on the terminal.
#pragma once

#include "common/sampling.h"

#include <string>
#include <vector>

// Whether the plot asked for (a PNG when png_path is given, one on the
// terminal) can be made, checked before the first reading: gnuplot is
// installed and the PNG's folder takes the file.
bool plot_possible(const std::string &png_path, bool on_terminal, std::string *why);

// Draws the series into the PNG, or on the terminal when png_path is
// empty. Answers false with the reason in *why when gnuplot failed; a PNG
// it could not finish is removed.
bool plot_series(const std::string &png_path, const std::vector<sample> &series, const std::string &title,
                 std::string *why);
