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
// - spreads as a titration curve does: near an equivalence point the pH
//   changes as the logarithm of the distance from it, so the interval just
//   before or just after the steepest one rises by SPREAD_LEAST_PH more
//   than the interval two beyond it gives, or (where readings are dense)
//   the peak's flank on that side more than the smoothed slope beyond the
//   jump's smoothing gives, and out of the noise (up to
//   SPREAD_MOST_PH), or, at a broad point, the intervals on both sides of
//   it rise at BROAD_SHARE of its slope at least. A
//   disturbed electrode that jumps and holds its new value rises in one
//   interval alone.
// Where few readings span a jump (steps of a mL or two by hand), the
// readings themselves show it: the steepest interval between readings and
// the intervals beside it at half its slope at least, BRACKET_MOST_INTERVALS
// of them at most, across which the pH rises by MIN_RISE_PH at least and
// STEEPER_THAN_BASE times as steeply as the median interval elsewhere,
// with readings on both sides; and one that spreads as a titration's:
// over two intervals or more, or with the interval before or after it
// rising by SPREAD_LEAST_PH more than the one beyond gives, or both
// together by sqrt(2) times that (a held step
// rises in its one interval alone, the curve going on as before on both
// sides). Its volume is where the readings' second derivative crosses
// zero, or the middle of the steepest interval.
// Between two points the curve is the next proton's buffer, which over the
// middle half of the span rises by 0.95 pH whatever its pKa: a span that
// rises by less than LEAST_BUFFER_RISE_PH follows a step that the
// electrode held (disturbed, it jumped and kept its new value until the
// real jump), which is no point.
// Noise alone makes narrow bumps of the slope over which the pH hardly
// rises, so it makes no equivalence point. A reading above or below both
// its neighbours by SPIKE_PH or more breaks the curve's steady course (a
// titration curve only rises, or only falls): it is left out.
//
// A falling curve (a base titrated with an acid) is analysed as the rising
// curve of its negated pH; the direction is that of the pH from the first
// readings to the last.
//
// Its volume is where the second derivative crosses zero, interpolated
// between readings: that of the smoothed slope, or, where the jump is
// sharper than the parabolas are wide (a coarse titration), that of the
// slopes between neighbouring readings themselves.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

constexpr int SMOOTHING_READINGS = 7;
constexpr double PROMINENCE_IN_NOISE = 8.0;
constexpr double STEEPER_THAN_BASE = 3.0;
constexpr double MIN_RISE_PH = 1.0;
constexpr double SPREAD_LEAST_PH = 0.15, SPREAD_MOST_PH = 0.25;
constexpr double SPREAD_IN_NOISE = 3.0;
constexpr double BROAD_SHARE = 0.5;
constexpr double SPIKE_PH = 0.5;
constexpr size_t BRACKET_MOST_INTERVALS = 3;
constexpr double LEAST_BUFFER_RISE_PH = 0.7;

enum class titration_direction { rising, falling };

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
    std::vector<double> ph_noise;   // the readings' own, around each
    // The noise of the readings from the quarter of them closest to their
    // parabolas: where few readings span a jump, the parabolas cannot
    // follow it, and the scatter about them there is no noise.
    double quiet_noise = 0.0;
};

struct equivalence_point {
    double ml;
    double ph;
    double steepest_slope;  // pH per mL, positive also on a falling curve
    // Halfway from the previous equivalence point (from no titrant for the
    // first): for a weak acid the pH there is the pKa.
    double half_ml;
    double half_ph;         // NaN when half_ml lies outside the readings
    bool buffer_region;     // the pH changes slowest in the middle on the way: a weak acid or base
    // Found from the readings' own steps across a jump too few readings
    // span for the parabolas (a titration by hand in steps of a mL or
    // two): good to the steepest step, which bracket_from_ml and
    // bracket_to_ml bound.
    bool bracketed = false;
    double bracket_from_ml = NAN, bracket_to_ml = NAN;
};

struct titration_summary {
    size_t points = 0;
    size_t spikes_left_out = 0;
    titration_direction direction = titration_direction::rising;
    double noise_ph = 0.0;  // the readings' scatter about their smoothed curve
    double first_ml = 0.0, last_ml = 0.0;
    std::vector<equivalence_point> equivalences;
};

// The readings' summary by the derivative method: direction, equivalence
// points, pKa at half equivalence.
titration_summary derivative_summary(const std::vector<titration_point> &points);

// What a titration run from the live page is told of its sample.
struct titration_amounts {
    double sample_ml;       // NaN when not known
    double titrant_molar;   // NaN when not known
};

// Readings fit for analysis: finite values only, in order of volume,
// readings at the same volume averaged.
std::vector<titration_point> prepared_points(std::vector<titration_point> points);

// Prepared points less the single readings that stand SPIKE_PH or more
// above or below both their neighbours; *left_out counts them.
std::vector<titration_point> without_spikes(const std::vector<titration_point> &prepared, size_t *left_out);

// Rising when the last readings stand above the first.
titration_direction direction_of(const std::vector<titration_point> &prepared);

// The smoothed curve of prepared points; empty below 3 points.
smoothed_curve smooth_curve(const std::vector<titration_point> &prepared);

// Equivalence points of a smoothed rising curve, in order of volume.
std::vector<equivalence_point> find_equivalence_points(const smoothed_curve &curve);

// The readings' noise about their smoothed curve (quiet_noise).
double curve_noise(const smoothed_curve &curve);
