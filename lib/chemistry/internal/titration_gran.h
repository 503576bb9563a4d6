// Equivalence volumes from Gran plots: functions of the readings that are
// straight lines in the volume, crossing zero at an equivalence point, one
// for each monoprotic segment of the curve. With h the hydrogen ion
// concentration on a rising curve (the hydroxide's, 10^pH, on a falling
// one, where the sample is a base):
// - before a weak acid's point, in its buffer region,
//   (V - Vprev) h = Ka (Veq - V), Vprev the previous point (or none);
// - before a strong acid's point, (V0 + V) h = Ct (Veq - V);
// - after the last point, the titrant in excess: (V0 + V) / h grows as
//   Ct (V - Veq) / Kw.
// Each line is a weighted least-squares fit over the readings of the
// segment where it holds (GRAN_* below, as shares of the segment), the
// weights those of a constant relative error, as pH noise gives. The
// point's volume is where the line crosses zero, its uncertainty from the
// line's; with lines before and after a point, their weighted mean.
#pragma once

#include "chemistry/titration_methods.h"

#include <cmath>
#include <vector>

constexpr double GRAN_WEAK_FROM = 0.2, GRAN_WEAK_TO = 0.85;
constexpr double GRAN_STRONG_FROM = 0.4, GRAN_STRONG_TO = 0.95;
constexpr double GRAN_EXCESS_FROM = 0.05, GRAN_EXCESS_TO = 0.5;
constexpr size_t GRAN_FEWEST_READINGS = 3;

struct gran_estimate {
    double ml = NAN;  // NaN when no line could be drawn
    double sd = NAN;
};

// The estimate for each equivalence point the derivative found, in order;
// lines, when given, receives each line drawn (for a plot).
std::vector<gran_estimate> gran_estimates(const std::vector<titration_point> &prepared,
                                          const titration_summary &derivative, double sample_ml,
                                          std::vector<gran_line> *lines);
