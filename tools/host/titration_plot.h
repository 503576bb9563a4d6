// The titration drawn by gnuplot into a PNG: the readings, the curve's
// smoothed derivative on the right axis, each equivalence point marked,
// and the pKa at half equivalence for a weak acid.
#pragma once

#include "chemistry/chemistry.h"

#include <string>
#include <vector>

// Whether a file can be written at the path (tried before any reading, so
// that a titration is not lost to a wrong path at its end).
bool can_write_file(const std::string &path);

// Makes the plot, its title naming the source of the readings (the line
// read, the CSV file); false, after saying why on stderr, when it could not.
bool plot_titration(const std::string &png_path, const std::vector<titration_point> &points,
                    const titration_summary &summary, const std::string &source);
