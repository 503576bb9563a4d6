// The health of a glass electrode from its potential in two or three
// calibration buffers: its slope as a share of the Nernst slope and its
// potential at pH 7 (the offset), each buffer's pH taken at the temperature
// it was measured at. Pure functions, tried without a meter.
#pragma once

#include "chemistry/ph_standards.h"

#include <string>
#include <vector>

struct buffer_reading {
    double nominal_ph;  // the name on its bottle (its buffer set's)
    double millivolts;
    double celsius;
};

enum class electrode_verdict { good, usable, poor };

struct electrode_health {
    double slope_percent;   // of the Nernst slope at each buffer's temperature
    double slope_mv;        // mV per pH unit at the buffers' mean temperature (negative)
    double offset_mv;       // potential at pH 7
    double mean_celsius;
    electrode_verdict verdict;
};

// The verdict bands: the first band that holds both figures names the
// electrode's state.
struct verdict_band {
    double lowest_percent, highest_percent;
    double largest_offset_mv;
    electrode_verdict verdict;
};
extern const verdict_band VERDICT_BANDS[];
extern const int VERDICT_BAND_COUNT;

// The potential E of each buffer is taken as offset + s N(T) (7 - pH(T)):
// N(T) the Nernst slope at the buffer's temperature, pH(T) the buffer's pH
// there, its label read as the buffer set has it; s and the offset are the
// least-squares fit. Needs two buffers of different pH at least (the
// caller checks).
electrode_health fit_electrode(const std::vector<buffer_reading> &readings, const buffer_set &set);

electrode_verdict verdict_for(double slope_percent, double offset_mv);

// The result for a reader, several lines: the buffer set, each buffer,
// slope, offset and the verdict with what to do.
std::string health_words(const std::vector<buffer_reading> &readings, const electrode_health &health,
                         const buffer_set &set);
