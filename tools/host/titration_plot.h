// The titration drawn by gnuplot into a PNG: the readings, the curve's
// smoothed derivative on the right axis, each equivalence point marked,
// and the pKa at half equivalence for a weak acid.
#pragma once

#include "chemistry/chemistry.h"
#include "common/output_file.h"

#include <string>
#include <vector>

// Makes the plot into the PNG, its title naming the source of the readings
// (the line read, the CSV file); false with the reason in *why when it
// could not.
bool plot_titration(output_file *png, const std::vector<titration_point> &points, const titration_summary &summary,
                    const std::string &source, std::string *why);
