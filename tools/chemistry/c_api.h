/* The chemistry of a titration for programs in other languages (the Python
 * package calls it through ctypes): a small C interface over the same
 * analysis `vantrel analyze` runs, in libvantrel-chemistry.so. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The summary of a titration, as the JSON object `vantrel analyze --json`
 * prints (keys equivalence_ml, equivalence_ph, half_equivalence_ph,
 * analyte_molar, points), from count readings: ml[i] mL of titrant added,
 * ph[i] the pH read. sample_ml and titrant_molar are NaN when not known.
 * Answers a text of its own, to be given back with vantrel_free_text, or
 * null when the arrays are missing or memory runs out. */
char *vantrel_analyze_titration(const double *ml, const double *ph, size_t count, double sample_ml,
                                double titrant_molar);

/* Gives back a text of this library; null is allowed. */
void vantrel_free_text(char *text);

#ifdef __cplusplus
}
#endif
