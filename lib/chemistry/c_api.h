/* The chemistry of a titration and of a calibration for programs in other
 * languages (the Python package calls it through ctypes): a small C
 * interface over the code `vantrel analyze` and `--calibrated` run, in
 * libvantrel-chemistry.so. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The summary of a titration, as the JSON object `vantrel analyze --json`
 * prints (keys equivalence_ml, equivalence_ph, half_equivalence_ph,
 * analyte_molar, points, then method, direction, pka, protons, use_point
 * and methods), from count readings: ml[i] mL of titrant added,
 * ph[i] the pH read. sample_ml and titrant_molar are NaN when not known.
 * Answers a text of its own, to be given back with vantrel_free_text, or
 * null when the arrays are missing or memory runs out. */
char *vantrel_analyze_titration(const double *ml, const double *ph, size_t count, double sample_ml,
                                double titrant_molar);

/* The same for readings taken at celsius degrees Celsius (NaN: 25), as
 * `vantrel analyze --celsius` or a CSV's temperature column gives it. */
char *vantrel_analyze_titration_at(const double *ml, const double *ph, size_t count, double sample_ml,
                                   double titrant_molar, double celsius);

/* The pH from an electrode's potential in mV at a temperature in degrees
 * Celsius, with a calibration (the slope as a share of the Nernst slope,
 * the potential at pH 7), as `--calibrated` computes it; NaN when a value
 * is not usable. */
double vantrel_calibrated_ph(double millivolts, double celsius, double slope_percent, double offset_mv);
/* The same for a CSV's text as `vantrel analyze FILE --json` reads it (one
 * object per run for a multi-run file, under "runs"), with the options of
 * analyze: protons 0 for the default 1, use_point "K" or "K-J" and method
 * "best", "derivative", "gran", "fit" or "all" (null for the defaults).
 * Answers a text of its own, to be given back with vantrel_free_text: the
 * JSON, or {"error": "sentence"} for what it refuses; null when memory runs
 * out. */
char *vantrel_analyze_json(const char *csv_text, double sample_ml, double titrant_molar, int protons,
                           const char *use_point, const char *method);

/* Gives back a text of this library; null is allowed. */
void vantrel_free_text(char *text);

#ifdef __cplusplus
}
#endif
