// The chemistry of a titration curve, pH against the volume of titrant
// added: smoothing, derivatives, equivalence points, the pH at half
// equivalence and the analyte's concentration. Pure functions of the
// readings, so that they can be tried on any curve without a meter.
//
// Smoothing: at each reading, a least-squares parabola through the
// SMOOTHING_READINGS readings around it (fewer towards the ends; a
// Savitzky-Golay filter that also takes unevenly spaced volumes) gives the
// smoothed pH and the slope dpH/dV.
//
// An equivalence point is a maximum of the smoothed slope that
// - stands out of the noise: its prominence is PROMINENCE_IN_NOISE times
//   the slope's own noise at least, which follows from the scatter of the
//   nearby readings about their parabolas;
// - is STEEPER_THAN_BASE times as steep as the curve around it at least;
// - has flanks, where the slope comes down halfway, on both sides, across
//   which the pH rises by MIN_RISE_PH at least.
// Noise alone makes narrow bumps of the slope over which the pH hardly
// rises, so it makes no equivalence point.
//
// Its volume is where the second derivative crosses zero, interpolated
// between readings: that of the smoothed slope, or, where the jump is
// sharper than the parabolas are wide (a coarse titration), that of the
// slopes between neighbouring readings themselves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int SMOOTHING_READINGS = 7;
constexpr double PROMINENCE_IN_NOISE = 8.0;
constexpr double STEEPER_THAN_BASE = 3.0;
constexpr double MIN_RISE_PH = 1.0;

struct titration_point {
    double ml;
    double ph;
};

// The curve as the analysis works on it: readings in order of volume, one
// per volume (readings at the same volume averaged), with what smoothing
// makes of them.
struct smoothed_curve {
    std::vector<double> ml;
    std::vector<double> ph;         // as read
    std::vector<double> ph_smooth;
    std::vector<double> slope;      // dpH/dV, pH per mL
    std::vector<double> slope_noise;
};

struct equivalence_point {
    double ml;
    double ph;
    double steepest_slope;  // pH per mL
    // Halfway from the previous equivalence point (from no titrant for the
    // first): for a weak acid the pH there is the pKa.
    double half_ml;
    double half_ph;         // NaN when half_ml lies outside the readings
    bool buffer_region;     // the pH rises slowest in the middle on the way: a weak acid
};

struct titration_summary {
    size_t points = 0;
    double first_ml = 0.0, last_ml = 0.0;
    std::vector<equivalence_point> equivalences;
    double analyte_molar;   // NaN when not computable
};

struct titration_amounts {
    double sample_ml;       // NaN when not known
    double titrant_molar;   // NaN when not known
};

// Readings fit for analysis: finite values only, in order of volume,
// readings at the same volume averaged.
std::vector<titration_point> prepared_points(std::vector<titration_point> points);

// The smoothed curve of prepared points; empty below 3 points.
smoothed_curve smooth_curve(const std::vector<titration_point> &prepared);

// Equivalence points of a smoothed curve, in order of volume.
std::vector<equivalence_point> find_equivalence_points(const smoothed_curve &curve);

// The analyte's concentration in mol/L from the first equivalence point
// (one proton per molecule, as for a monoprotic acid), NaN when the
// amounts or the equivalence point are missing.
double analyte_molar(const std::vector<equivalence_point> &found, const titration_amounts &amounts);

// All of it, from raw readings.
titration_summary analyse_titration(const std::vector<titration_point> &points,
                                    const titration_amounts &amounts);

// The summary for a reader, several lines, and as one JSON object (keys
// equivalence_ml, equivalence_ph, half_equivalence_ph: lists in order of
// volume; analyte_molar: a number or null; points).
std::string summary_words(const titration_summary &summary, const titration_amounts &amounts);
std::string summary_json(const titration_summary &summary);
