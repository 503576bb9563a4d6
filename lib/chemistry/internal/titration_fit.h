// The whole titration curve fitted by the exact charge balance: the sample
// an acid with P protons (or the fully deprotonated base of such an acid)
// of stepwise pKa values, titrated by a strong base (or a strong acid),
// water's own ions included, everything diluted in the growing volume.
//
// For a hydrogen ion concentration h the balance
//   D (V0 + V) + s Ct V + Cs V0 (b - n(h)) = 0,   D = h - Kw / h,
// (V0 the sample's volume, Cs its concentration, Ct the titrant's, s +1
// for a base titrant and -1 for an acid, b the protons a base sample takes
// up in all, n(h) the protons the acid has given up on average) is linear
// in the volume added V: the model gives V for each pH read. A reading's
// misfit is the volume read less the model's at its pH, measured in its own
// standard deviation: the volume's, and the pH noise times dV/dpH there
// (the effective variance of a fit with noise in the pH).
//
// Fitted by Levenberg-Marquardt: the first equivalence volume (Cs V0 / Ct),
// the P pKa values, and, when the titrant's concentration is not given,
// that concentration; or, when asked, water's pKw (which the temperature,
// the ionic strength and the electrode's calibration at high pH move). Each fitted value's uncertainty is the square root of its
// variance in the covariance matrix, scaled by the misfit per degree of
// freedom.
#pragma once

#include "chemistry/titration_methods.h"

#include <vector>

struct fit_start {
    titration_direction direction = titration_direction::rising;
    double sample_ml = 0.0;
    double titrant_molar = 0.1;
    bool fit_titrant = false;           // the titrant's concentration is not known
    bool fit_pkw = false;               // pKw fitted too (with the titrant's concentration known)
    double celsius = 25.0;
    double first_equivalence_ml = 0.0;
    std::vector<double> pka;            // P starting values
    double noise_ph = 0.01;
};

// A pKa is determined when it lies inside the range of pH where a
// titration can show it (PKA_SHOWN_INSIDE within 0...pKw) and its
// uncertainty is below PKA_UNDETERMINED; else the proton is a strong
// acid's (or a strong base's): no pKa.
constexpr double PKA_SHOWN_INSIDE = 0.5;
constexpr double PKA_UNDETERMINED = 0.5;
// The fit agrees with the readings when its misfit per degree of freedom
// is at most this: the readings scatter about it by three times their
// noise at most (the noise is estimated from the quietest readings, and
// may be low by half; a wrong model misses by tens of times).
constexpr double CONSISTENT_MISFIT = 9.0;
// The volume readings' own standard deviation, mL.
constexpr double VOLUME_SD_ML = 0.01;
// The pH noise is taken as this at least (the display's last digit, and
// what a model cannot know about the electrode).
constexpr double LEAST_NOISE_PH = 0.002;

fit_result fit_charge_balance(const std::vector<titration_point> &prepared, const fit_start &start);
