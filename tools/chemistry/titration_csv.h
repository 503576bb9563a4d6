// A titration on file: the rows vantrel titrate writes, and the reading of
// a CSV back into points, also from another instrument (volume and pH
// columns under any usual name, or just two columns; comma, semicolon or
// tab separated, a decimal comma with semicolons or tabs).
#pragma once

#include "titration_analysis.h"

#include <string>
#include <vector>

constexpr char TITRATION_CSV_HEADER[] = "time,seconds,ml,ph,millivolts,celsius\n";

struct titration_row {
    std::string time;   // ISO 8601
    double seconds;     // since the first reading
    double ml;
    double ph;          // NaN, or the driver's NO_VALUE, for no value
    double millivolts;
    double celsius;
};

// One line of the CSV; a failed reading is an empty field.
std::string titration_csv_row(const titration_row &row);

// The row's volume and pH as the CSV holds them, so that a summary from
// the readings and one from their CSV are the same.
titration_point csv_point(const titration_row &row);

struct csv_points {
    std::vector<titration_point> points;
    size_t rows_skipped = 0;    // data rows without a number for volume or pH
    std::string error;          // why no points could be read, or empty
};

csv_points parse_titration_csv(const std::string &text);
