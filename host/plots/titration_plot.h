// The titration drawn by gnuplot into a PNG: the readings, the curve's
// smoothed derivative on the right axis (its size, on a falling curve too),
// the fitted curve where the fit converged, the best estimate's equivalence
// points marked, and the pKa at half equivalence for a weak acid. And the
// Gran plots: each line with the readings it went through.
#pragma once

#include "chemistry/chemistry.h"
#include "util/output_file.h"

#include <string>
#include <vector>

// Makes the plot into the PNG, its title naming the source of the readings
// (the line read, the CSV file); false with the reason in *why when it
// could not.
bool plot_titration(output_file *png, const std::vector<titration_point> &points, const titration_report &report,
                    const std::string &source, std::string *why);

// The Gran plots into the PNG; false with the reason in *why.
bool plot_gran(output_file *png, const titration_report &report, std::string *why);
