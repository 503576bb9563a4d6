// What the Gran plots and the fit of the whole curve hand back: the model
// the fit found (and the curve it draws), its figures, and the lines of the
// Gran plots, for the report and its plots. How they are found is the
// library's own (internal/).
#pragma once

#include "chemistry/titration_analysis.h"

#include <vector>

// The sample an acid with P protons (or the fully deprotonated base of such
// an acid) of stepwise pKa values, titrated by a strong base (or a strong
// acid), water's own ions included, everything diluted in the growing
// volume.
struct charge_balance_model {
    titration_direction direction = titration_direction::rising;  // falling: a base in the sample
    double sample_ml = 0.0;
    double titrant_molar = 0.0;
    double kw = 1e-14;
    double first_equivalence_ml = 0.0;  // the titrant that takes the first proton
    std::vector<double> pka;            // stepwise, of the fully protonated acid
};

// The titrant volume at which the sample reaches a pH, NaN where no volume
// of this titrant reaches it.
double model_volume_at_ph(const charge_balance_model &model, double ph);

// The pH after a volume of titrant (found by halving the pH range).
double model_ph_at_volume(const charge_balance_model &model, double ml);

struct fit_result {
    bool converged = false;
    bool consistent = false;     // converged and its misfit within the readings' noise
    charge_balance_model model;
    double first_equivalence_sd = 0.0;
    double titrant_molar_sd = 0.0;  // when fitted
    std::vector<double> pka_sd;
    std::vector<bool> pka_determined;
    double misfit_per_dof = 0.0;
    double residual_ph = 0.0;    // RMS of the readings' pH less the model's at their volume
};

struct gran_line {
    double from_ml = 0.0, to_ml = 0.0;      // the readings it went through
    double intercept = 0.0, slope = 0.0;    // of the function, scaled to at most 1
    std::vector<titration_point> readings;  // volume and the scaled function
};
