// gnuplot as the tools run it: the script on its standard input, paths and
// titles as its arguments ARG1, ARG2, ... (never as script text), and a PNG
// from its standard output into the output file that the run holds open
// and locked, so that the plot goes through the one writer of outputs.
#pragma once

#include "util/output_file.h"

#include <string>
#include <vector>

// Whether gnuplot is on the PATH.
bool gnuplot_installed();

// Runs the script. With PNG, gnuplot's output is written into it (which
// must then be more than nothing); without, gnuplot draws on this
// terminal. Answers false with a sentence in *why when gnuplot could not
// be run, failed, made nothing, or the PNG could not be written.
bool run_gnuplot(const std::string &script, const std::vector<std::string> &arguments, output_file *png,
                 std::string *why);
