// A titration's results by three methods side by side, the best estimate
// among them and the analyte's concentration as the chemist asks for it
// (its words and JSON: titration_report.h).
//
// Methods: the derivative (titration_analysis.h), the Gran plots
// (titration_gran.h) and the fit of the whole curve by the charge balance
// (titration_fit.h). The best estimate is the fit where it converges, its
// misfit is within the readings' noise and its points lie at the curve's
// jumps (within two reading intervals of the derivative's), and, where the
// jumps were read densely, it was told the sample's volume (else it guesses
// the dilution); else, on sparse readings, the Gran plots where each point
// has a line that meets its jump; else the derivative.
#pragma once

#include "chemistry/titration_analysis.h"
#include "chemistry/titration_methods.h"

#include <string>
#include <cmath>
#include <vector>

enum class analysis_method { best, derivative, gran, fit, all };

// The concentration's point: the volume of point `point` (counted from 1)
// less that of point `less` (0: none), for `protons` equivalents a molecule.
// Point 0: the point where that many protons have reacted (the first for
// one proton; the only one where just one was found, as for sulfuric acid;
// one beyond the points found where more were found: no concentration).
struct point_choice {
    int point = 0;
    int less = 0;
};

// The point asked for, with point 0 made the one it stands for among the
// points found.
point_choice resolved_point(const point_choice &choice, int protons, size_t found);

struct analysis_request {
    double sample_ml = NAN;       // NaN: not known
    double titrant_molar = NAN;
    // Standard uncertainties of the two as the chemist gives them; 0: taken
    // as exact.
    double sample_ml_sd = 0.0;
    double titrant_molar_sd = 0.0;
    double celsius = NAN;         // of the sample; NaN: taken as 25 °C
    int protons = 1;
    point_choice use_point;
    analysis_method method = analysis_method::best;
};

// A method's name as the options and the JSON give it: "derivative",
// "gran", "fit", "all" or "best".
const char *method_name(analysis_method method);
// "K", or "K-J" for the volume between points J and K.
std::string point_choice_text(const point_choice &choice);

// Each equivalence point's volume by one method, with its standard
// uncertainty; NaN where the method gives none.
struct method_volumes {
    std::vector<double> ml;
    std::vector<double> sd;
};

struct titration_report {
    titration_summary derivative;
    method_volumes by_derivative, by_gran, by_fit;
    bool fit_tried = false;
    fit_result fit;
    // The fit agrees with the readings within their noise, and its points
    // lie at the curve's jumps.
    bool fit_agrees = false;
    std::vector<gran_line> gran_lines;
    analysis_method used = analysis_method::derivative;  // the method of the figures below
    std::vector<double> equivalence_ml, equivalence_ph, half_equivalence_ph;
    std::vector<double> pka;           // stepwise; NaN for a strong acid's proton
    std::vector<double> pka_sd;
    bool pka_from_fit = false;
    double analyte_molar = NAN;        // by the method used
    double analyte_molar_sd = NAN;     // its standard uncertainty
    double fit_analyte_molar = NAN;
    double fit_analyte_molar_sd = NAN;
    std::string concentration_problem; // why there is no concentration, or empty
};

// The whole analysis of raw readings.
titration_report analyse_report(const std::vector<titration_point> &points, const analysis_request &request);

// A method's volumes in the report (the derivative's for best and all).
const method_volumes &volumes_of(const titration_report &report, analysis_method method);

// The concentration from a method's volumes, NaN (and why in *problem)
// when it cannot be computed.
double concentration_from(const std::vector<double> &ml, const analysis_request &request, std::string *problem);
// Its standard uncertainty, to first order: the relative uncertainties of
// the point's volume (the two points' added in quadrature for K-J), the
// titrant's and the sample's added in quadrature (the equivalents a
// molecule are exact). NaN where there is no concentration or the volume's
// uncertainty is not known.
double concentration_uncertainty(const method_volumes &volumes, const analysis_request &request);

// Why amounts given cannot be used (NaN, infinite, zero, negative or beyond
// any classroom's glassware), or empty. NaN for a volume or concentration
// means not given, which is fine.
std::string request_problem(double sample_ml, double titrant_molar, int protons);
constexpr double LARGEST_SAMPLE_ML = 10000.0;
constexpr double LARGEST_MOLAR = 20.0;
constexpr int MOST_PROTONS = 10;
