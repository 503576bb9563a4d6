// The plot of a series, drawn by gnuplot: pH and the electrode potential
// against time in the upper panel, the temperature below, with a title, a
// grid and units on every axis; into a PNG or on the terminal.
#pragma once

#include "util/output_file.h"
#include "recording/sampling.h"
#include "recording/silence.h"

#include <string>
#include <vector>

// Whether a plot can be made when one is WANTED: gnuplot is installed
// (checked before the first reading; the PNG itself is opened then too).
bool plot_possible(bool wanted, std::string *why);

// Draws the series into the PNG, or on the terminal when png is null,
// each while the meter did not answer (SILENCES) shaded and labelled
// "meter not answering". Answers false with the reason in *why when
// gnuplot failed or the PNG could not be written.
bool plot_series(output_file *png, const std::vector<sample> &series, const std::vector<silent_span> &silences,
                 const std::string &title, std::string *why);
