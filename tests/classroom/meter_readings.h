// Readings as the simulated meter gives them, made here without a line:
// the exact model, the electrode's noise, and the display's rounding to the
// field of the reply (pH 5 characters, mV 4, temperature 2).
#pragma once

#include "chemistry/chemistry.h"
#include "meter_sim/meter_model.h"
#include "meter_sim/reply.h"

#include <cstdlib>
#include <random>
#include <vector>

inline double shown(double value, int width)
{
    return std::atof(format_field(value, width, '.').c_str());
}

// A titration read at volumes first_ml, first_ml + step_ml, ... up to
// last_ml, with the simulator's default noise unless told otherwise.
inline std::vector<titration_point> titration_readings(const titration_setup &setup, double first_ml,
                                                       double step_ml, double last_ml, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, setup.noise_ph);
    std::vector<titration_point> points;
    for (int i = 0; first_ml + i * step_ml <= last_ml + 1e-9; i++) {
        double ml = first_ml + i * step_ml;
        points.push_back({ml, shown(titration_ph(setup, ml, 22.0) + noise(generator), 5)});
    }
    return points;
}

// The same at irregular steps, as by hand: each step the mean step times
// 1 +- jitter (a share, drawn evenly).
inline std::vector<titration_point> irregular_readings(const titration_setup &setup, double step_ml,
                                                       double jitter, double last_ml, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, setup.noise_ph);
    std::uniform_real_distribution<double> spread(-jitter, jitter);
    std::vector<titration_point> points;
    for (double ml = 0.0; ml <= last_ml + 1e-9; ml += step_ml * (1.0 + spread(generator)))
        points.push_back({ml, shown(titration_ph(setup, ml, 22.0) + noise(generator), 5)});
    return points;
}
