// A titration's analysis for a reader and for a program: the report of the
// three methods in words and as JSON. Text out, for every front-end.
#pragma once

#include "chemistry/titration_estimate.h"

#include <string>

// The report for a reader, several lines.
std::string report_words(const titration_report &report, const analysis_request &request);

// One JSON object (no line end): equivalence_ml, equivalence_ph,
// half_equivalence_ph (lists in order of volume), analyte_molar,
// analyte_molar_uncertainty (its standard uncertainty), points, method,
// direction, pka (list), protons, use_point, methods (each method's
// equivalence_ml and uncertainty_ml; the fit's also pka, pka_uncertainty,
// analyte_molar, analyte_molar_uncertainty, residual and consistent). A value that
// cannot be computed is null.
std::string report_json(const titration_report &report, const analysis_request &request);

// A JSON number, or null when the value is not finite; decimals after the
// point, or significant digits when decimals is negative.
std::string json_number(double value, int decimals);
