/*
 * Inverts the electrode's straight line to turn one potential into a pH.
 */
#include "chemistry/calibrated_ph.h"

#include "chemistry/ph_standards.h"

#include <cmath>

double calibrated_ph(double millivolts, double celsius, const calibration_values &calibration)
{
    double slope_mv = calibration.slope_percent / 100.0 * nernst_slope_mv(celsius);
    // Negated so that a NaN slope is refused too.
    if (!std::isfinite(millivolts) || !std::isfinite(celsius) || !(slope_mv > 0.0) || celsius <= -KELVIN_OFFSET)
        return NAN;
    return ISOPOTENTIAL_PH - (millivolts - calibration.offset_mv) / slope_mv;
}
