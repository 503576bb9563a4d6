// The pH from an electrode's potential with a calibration: the electrode's
// slope (as a share of the Nernst slope) and its potential at pH 7, as the
// electrode check measures them. The slope is taken at the temperature of
// the reading; the offset, at the isopotential point, holds at every
// temperature.
#pragma once

struct calibration_values {
    double slope_percent;   // of the Nernst slope
    double offset_mv;       // potential at pH 7
};

// E = offset + s N(T) (7 - pH), so pH = 7 - (E - offset) / (s N(T)).
// NaN when the potential, the temperature or the slope is not usable.
double calibrated_ph(double millivolts, double celsius, const calibration_values &calibration);
